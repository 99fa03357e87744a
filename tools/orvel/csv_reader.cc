#include "tools/orvel/csv_reader.h"

#include <csv.h>

#include "tools/orvel/command_error.h"
#include "tools/orvel/input_file.h"

namespace orvel {

struct CsvReader::Parser {
  Parser() {
    // Strict: a quote inside an unquoted field, or a quoted field left open
    // at the end of the file, is an error rather than a guess.
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) != 0) {
      throw std::bad_alloc();
    }
  }
  ~Parser() { csv_free(&parser); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  csv_parser parser;
};

// libcsv calls these through C; nothing may unwind through it.
struct CsvCallbacks {
  static void Field(void* data, std::size_t size, void* reader) {
    static_cast<CsvReader*>(reader)->OnField(static_cast<const char*>(data), size);
  }
  static void RecordEnd(int, void* reader) { static_cast<CsvReader*>(reader)->OnRecordEnd(); }
};

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}  // namespace

CsvReader::CsvReader(std::string_view text, std::string name, char delimiter)
    : text_(text), name_(std::move(name)), parser_(std::make_unique<Parser>()) {
  SkipByteOrderMark();
  csv_set_delim(&parser_->parser, static_cast<unsigned char>(delimiter));
}

CsvReader::CsvReader(const std::filesystem::path& file)
    : CsvReader(std::string_view(), InputName(file)) {
  owned_ = ReadWholeInput(file);
  text_ = owned_;
  SkipByteOrderMark();
}

void CsvReader::SkipByteOrderMark() {
  if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    position_ = kByteOrderMark.size();
  }
}

CsvReader::~CsvReader() = default;

void CsvReader::OnField(const char* data, std::size_t size) noexcept {
  try {
    if (data == nullptr) {
      pending_.fields.emplace_back(std::nullopt);
    } else {
      pending_.fields.emplace_back(std::string(data, size));
    }
  } catch (...) {
    if (!callbackError_) callbackError_ = std::current_exception();
  }
}

void CsvReader::OnRecordEnd() noexcept {
  try {
    pending_.line = recordStart_;
    ready_.push_back(std::move(pending_));
    pending_ = CsvRecord();
    betweenRecords_ = true;
  } catch (...) {
    if (!callbackError_) callbackError_ = std::current_exception();
  }
}

void CsvReader::Fail(std::size_t line, const std::string& what) const {
  throw CommandError(name_ + ":" + std::to_string(line) + ": " + what);
}

bool CsvReader::FeedLine() {
  if (atEnd_) return false;
  if (position_ >= text_.size()) {
    atEnd_ = true;
    if (csv_fini(&parser_->parser, CsvCallbacks::Field, CsvCallbacks::RecordEnd, this) != 0) {
      Fail(recordStart_, "malformed CSV: a quoted field is never closed");
    }
    if (callbackError_) std::rethrow_exception(callbackError_);
    return !ready_.empty();
  }
  const std::size_t newline = text_.find('\n', position_);
  const std::size_t lineEnd = newline == std::string_view::npos ? text_.size() : newline;
  lineBuffer_.assign(text_.substr(position_, lineEnd - position_));
  position_ = newline == std::string_view::npos ? text_.size() : newline + 1;
  ++line_;
  const bool blank = lineBuffer_.empty() || lineBuffer_ == "\r";
  if (betweenRecords_ && !blank) {
    recordStart_ = line_;
    betweenRecords_ = false;
  }
  lineBuffer_ += '\n';
  const std::size_t parsed = csv_parse(&parser_->parser, lineBuffer_.data(), lineBuffer_.size(),
                                       CsvCallbacks::Field, CsvCallbacks::RecordEnd, this);
  if (callbackError_) std::rethrow_exception(callbackError_);
  if (parsed != lineBuffer_.size()) {
    Fail(line_, std::string("malformed CSV: ") + csv_strerror(csv_error(&parser_->parser)));
  }
  return true;
}

bool CsvReader::Next(CsvRecord& record) {
  while (ready_.empty()) {
    if (!FeedLine()) return false;
  }
  record = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

}  // namespace orvel
