#include "tools/orvel/csv_reader.h"

#include <csv.h>

#include <algorithm>
#include <cstring>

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

// An unquoted field as libcsv reads it: without the spaces and tabs around
// it (the delimiter, a tab perhaps, never lies inside a field), and null
// when nothing is left.
std::optional<std::string_view> PlainField(const char* begin, const char* end) {
  while (begin != end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end != begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  if (begin == end) return std::nullopt;
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

CsvReader::CsvReader(std::string_view text, std::string name, char delimiter)
    : text_(text),
      name_(std::move(name)),
      delimiter_(delimiter),
      parser_(std::make_unique<Parser>()) {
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
      pending_.fields.push_back(QuotedField{0, 0, true});
    } else {
      pending_.fields.push_back(QuotedField{quotedText_.size(), size, false});
      quotedText_.append(data, size);
    }
  } catch (...) {
    if (!callbackError_) callbackError_ = std::current_exception();
  }
}

void CsvReader::OnRecordEnd() noexcept {
  try {
    pending_.line = recordStart_;
    ready_.push_back(std::move(pending_));
    pending_ = QuotedRecord();
    // A record ended by a CR inside a line: the next one starts on it.
    recordStart_ = line_;
  } catch (...) {
    if (!callbackError_) callbackError_ = std::current_exception();
  }
}

void CsvReader::Fail(std::size_t line, const std::string& what) const {
  throw CommandError(name_ + ":" + std::to_string(line) + ": " + what);
}

bool CsvReader::SplitPlainLine(std::string_view line, CsvRecord& record) const {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  record.fields.clear();
  const char delimiter = delimiter_;
  const char* start = line.data();
  const char* const end = start + line.size();
  for (const char* p = start; p != end; ++p) {
    const char c = *p;
    if (c == delimiter) {
      record.fields.push_back(PlainField(start, p));
      start = p + 1;
    } else if (c == '"' || c == '\r') {
      return false;
    }
  }
  record.fields.push_back(PlainField(start, end));
  // Nothing but spaces: libcsv gives no record for it either.
  if (record.fields.size() == 1 && !record.fields.front()) record.fields.clear();
  return true;
}

void CsvReader::FeedQuotedLine(std::string_view line) {
  lineBuffer_.assign(line);
  lineBuffer_ += '\n';
  const std::size_t parsed = csv_parse(&parser_->parser, lineBuffer_.data(), lineBuffer_.size(),
                                       CsvCallbacks::Field, CsvCallbacks::RecordEnd, this);
  if (callbackError_) std::rethrow_exception(callbackError_);
  if (parsed != lineBuffer_.size()) {
    Fail(line_, std::string("malformed CSV: ") + csv_strerror(csv_error(&parser_->parser)));
  }
  if (std::count(line.begin(), line.end(), '"') % 2 != 0) inQuotes_ = !inQuotes_;
}

void CsvReader::Finish() {
  atEnd_ = true;
  if (csv_fini(&parser_->parser, CsvCallbacks::Field, CsvCallbacks::RecordEnd, this) != 0) {
    Fail(recordStart_, "malformed CSV: a quoted field is never closed");
  }
  if (callbackError_) std::rethrow_exception(callbackError_);
}

bool CsvReader::Next(CsvRecord& record) {
  for (;;) {
    if (!ready_.empty()) {
      const QuotedRecord& quoted = ready_.front();
      record.line = quoted.line;
      record.fields.clear();
      for (const QuotedField& field : quoted.fields) {
        if (field.null) {
          record.fields.emplace_back(std::nullopt);
        } else {
          record.fields.emplace_back(
              std::string_view(quotedText_).substr(field.offset, field.size));
        }
      }
      ready_.pop_front();  // its text stays until the next line goes to libcsv
      return true;
    }
    if (atEnd_) return false;
    if (position_ >= text_.size()) {
      Finish();
      continue;
    }
    const char* const begin = text_.data() + position_;
    const std::size_t left = text_.size() - position_;
    const void* newline = std::memchr(begin, '\n', left);
    const std::size_t length =
        newline == nullptr ? left
                           : static_cast<std::size_t>(static_cast<const char*>(newline) - begin);
    const std::string_view line(begin, length);
    position_ += newline == nullptr ? length : length + 1;
    ++line_;
    if (!inQuotes_) {
      recordStart_ = line_;
      if (SplitPlainLine(line, record)) {
        if (record.fields.empty()) continue;  // a blank line
        record.line = line_;
        return true;
      }
      // Between records, libcsv holds nothing that a record handed out
      // still views.
      quotedText_.clear();
    }
    FeedQuotedLine(line);
  }
}

}  // namespace orvel
