#include "tools/orvel/csv_reader.h"

#include <csv.h>

#include <algorithm>
#include <cstring>

#include "tools/orvel/command_error.h"
#include "tools/orvel/input_file.h"

namespace orvel {

struct CsvReader::Parser {
  // CSV_EMPTY_IS_NULL makes libcsv pass a null pointer for an empty unquoted field, which OnField
  // stores as nullopt; a quoted "" still arrives as an empty text.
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
    : window_(text),
      size_(text.size()),
      name_(std::move(name)),
      delimiter_(delimiter),
      parser_(std::make_unique<Parser>()) {
  SkipByteOrderMark();
  csv_set_delim(&parser_->parser, static_cast<unsigned char>(delimiter));
}

CsvReader::CsvReader(const InputSource& source, char delimiter, std::size_t blockSize)
    : CsvReader(std::string_view(), source.Name(), delimiter) {
  Open(source, blockSize);
}

CsvReader::CsvReader(const std::filesystem::path& file, char delimiter, std::size_t blockSize)
    : CsvReader(std::string_view(), InputName(file), delimiter) {
  ownedSource_ = std::make_unique<InputSource>(file);
  Open(*ownedSource_, blockSize);
}

void CsvReader::Open(const InputSource& source, std::size_t blockSize) {
  if (const std::string* kept = source.Kept()) {
    window_ = *kept;
    size_ = kept->size();
    SkipByteOrderMark();
    return;
  }
  source_ = &source;
  size_ = source.Size();
  sourceDone_ = false;
  block_.resize(std::max<std::size_t>(blockSize, 1));
  // A byte-order mark is whole before it is looked for.
  while (window_.size() < kByteOrderMark.size() && !sourceDone_) Refill();
  SkipByteOrderMark();
}

void CsvReader::SkipByteOrderMark() {
  if (window_.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    position_ = kByteOrderMark.size();
  }
}

void CsvReader::Refill() {
  const std::size_t left = window_.size() - position_;
  if (left > 0) std::memmove(block_.data(), window_.data() + position_, left);
  windowOffset_ += position_;
  position_ = 0;
  if (left == block_.size()) block_.resize(block_.size() * 2);  // a line longer than a block
  const std::size_t read =
      source_->ReadAt(windowOffset_ + left, block_.data() + left, block_.size() - left);
  if (read == 0) sourceDone_ = true;
  window_ = std::string_view(block_.data(), left + read);
}

bool CsvReader::NextLine(std::string_view& line) {
  for (;;) {
    const std::size_t left = window_.size() - position_;
    const char* const begin = window_.data() + position_;
    const void* newline = left == 0 ? nullptr : std::memchr(begin, '\n', left);
    if (newline != nullptr) {
      const auto length = static_cast<std::size_t>(static_cast<const char*>(newline) - begin);
      line = std::string_view(begin, length);
      position_ += length + 1;
      return true;
    }
    if (sourceDone_) {
      if (left == 0) return false;
      line = std::string_view(begin, left);  // the last line, without a LF
      position_ += left;
      return true;
    }
    Refill();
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
    std::string_view line;
    if (!NextLine(line)) {
      Finish();
      continue;
    }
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
