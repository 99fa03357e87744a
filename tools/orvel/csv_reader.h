// Reading CSV text record by record with libcsv (RFC 4180: quoted fields,
// doubled quotes, line breaks inside quotes), keeping the line on which each
// record starts so that errors can name it. The text is read from memory, so
// an input is read from its file or pipe once and parsed as often as needed.
// A UTF-8 byte-order mark at the start is skipped; blank lines (LF or CR LF)
// are no records but count as lines.
//
// Ownership: the reader owns its libcsv parser; the text must outlive it.
// Not copyable. Threads: one thread at a time.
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
  // an empty text).
  std::vector<std::optional<std::string>> fields;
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

  // Starts after a UTF-8 byte-order mark, the same for a text and a file.
  void SkipByteOrderMark();
  bool FeedLine();
  [[noreturn]] void Fail(std::size_t line, const std::string& what) const;

  std::string owned_;  // the file's bytes, for the file constructor
  std::string_view text_;
  std::string name_;
  std::size_t position_ = 0;
  std::size_t line_ = 0;
  bool atEnd_ = false;
  bool betweenRecords_ = true;
  std::size_t recordStart_ = 0;
  struct Parser;  // the libcsv parser, freed with it
  std::unique_ptr<Parser> parser_;
  CsvRecord pending_;
  std::deque<CsvRecord> ready_;
  std::exception_ptr callbackError_;
  std::string lineBuffer_;
};

}  // namespace orvel
