#include "tools/orvel/csv_reader.h"

#include <csv.h>

#include <cerrno>
#include <cstring>

#include "tools/orvel/command_error.h"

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

CsvReader::CsvReader(const std::filesystem::path& file)
    : file_(file), in_(file, std::ios::binary), parser_(std::make_unique<Parser>()) {
  if (!in_) throw CommandError("cannot read " + file.string() + ": " + std::strerror(errno));
  std::error_code ec;
  fileSize_ = std::filesystem::file_size(file, ec);
  if (ec) fileSize_ = 0;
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
  throw CommandError(file_.string() + ":" + std::to_string(line) + ": " + what);
}

bool CsvReader::FeedLine() {
  if (atEnd_) return false;
  if (!std::getline(in_, lineBuffer_)) {
    atEnd_ = true;
    if (in_.bad()) Fail(line_, "read error");
    if (csv_fini(&parser_->parser, CsvCallbacks::Field, CsvCallbacks::RecordEnd, this) != 0) {
      Fail(recordStart_, "malformed CSV: a quoted field is never closed");
    }
    if (callbackError_) std::rethrow_exception(callbackError_);
    return !ready_.empty();
  }
  ++line_;
  bytesRead_ += lineBuffer_.size() + 1;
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
