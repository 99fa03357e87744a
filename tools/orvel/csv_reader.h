// Reading CSV text record by record (RFC 4180: quoted fields, doubled
// quotes, line breaks inside quotes), keeping the line on which each record
// starts so that errors can name it. The text is read from memory, so an
// input is read from its file or pipe once and parsed as often as needed.
// A UTF-8 byte-order mark at the start is skipped; blank lines (LF or CR LF)
// are no records but count as lines. Spaces and tabs around an unquoted
// field are no part of it (unless the tab is the delimiter).
//
// Two paths give the same records: a line that holds no quote and no CR
// but at its end (nearly every line) is split in place, its fields views
// into the text; any other line, and every line of a quoted field that
// spans lines, goes through libcsv in strict mode, which owns the grammar of
// quotes and its errors.
//
// Ownership: the reader owns its libcsv parser; the text must outlive it. A
// record's fields view the text or the reader's own buffer and stay valid
// until the next call of Next. Not copyable. Threads: one thread at a time.
// Failure: CommandError "NAME:LINE: ..." for malformed CSV (a stray quote, a
// quoted field never closed).
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

struct CsvRecord {
  std::size_t line = 0;  // physical line where the record starts, from 1
  // One entry per field; nullopt for an empty unquoted field ("" quoted is
  // an empty text). Reused by the next record: keep a copy of what must
  // outlive it.
  std::vector<std::optional<std::string_view>> fields;
};

class CsvReader {
 public:
  // `name` names the text in messages; `delimiter` separates fields.
  CsvReader(std::string_view text, std::string name, char delimiter = ',');
  // Reads the file whole first (tests and small files).
  explicit CsvReader(const std::filesystem::path& file);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The next record into `record`; false at the end of the file.
  bool Next(CsvRecord& record);

  std::uint64_t BytesRead() const { return position_; }
  std::uint64_t FileSize() const { return text_.size(); }
  const std::string& Name() const { return name_; }

 private:
  // Called by libcsv (through C callbacks that catch everything).
  friend struct CsvCallbacks;
  void OnField(const char* data, std::size_t size) noexcept;
  void OnRecordEnd() noexcept;

  // A field libcsv gave, as a place in quotedText_.
  struct QuotedField {
    std::size_t offset = 0;
    std::size_t size = 0;
    bool null = false;
  };
  struct QuotedRecord {
    std::size_t line = 0;
    std::vector<QuotedField> fields;
  };

  // Starts after a UTF-8 byte-order mark, the same for a text and a file.
  void SkipByteOrderMark();
  // Splits a line without quotes into `record`; false when the line needs
  // libcsv (a quote, or a CR before its end), `record` then unspecified.
  // A blank line gives a record without fields.
  bool SplitPlainLine(std::string_view line, CsvRecord& record) const;
  // Feeds one line (without its LF) to libcsv; its records go to ready_.
  void FeedQuotedLine(std::string_view line);
  // The end of the text: closes libcsv's parse.
  void Finish();
  [[noreturn]] void Fail(std::size_t line, const std::string& what) const;

  std::string owned_;  // the file's bytes, for the file constructor
  std::string_view text_;
  std::string name_;
  char delimiter_ = ',';
  std::size_t position_ = 0;
  std::size_t line_ = 0;
  bool atEnd_ = false;
  // Inside a quoted field at the end of the last line: the quotes libcsv
  // has seen are odd in number (in strict CSV every quote opens or closes
  // one, or is one of a doubled pair).
  bool inQuotes_ = false;
  std::size_t recordStart_ = 0;
  struct Parser;  // the libcsv parser, freed with it
  std::unique_ptr<Parser> parser_;
  // The fields libcsv gave (quotes undone) of the records not yet handed
  // out and of the one it is in.
  std::string quotedText_;
  QuotedRecord pending_;
  std::deque<QuotedRecord> ready_;
  std::exception_ptr callbackError_;
  std::string lineBuffer_;
};

}  // namespace orvel
