// Reading CSV files record by record with libcsv (RFC 4180: quoted fields,
// doubled quotes, line breaks inside quotes), keeping the line on which each
// record starts so that errors can name it.
//
// Ownership: the reader owns its file and its libcsv parser. Not copyable.
// Threads: one thread at a time.
// Failure: CommandError "FILE:LINE: ..." for malformed CSV (a stray quote, a
// quoted field never closed) and for a file that cannot be read.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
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
  explicit CsvReader(const std::filesystem::path& file);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The next record into `record`; false at the end of the file.
  bool Next(CsvRecord& record);

  std::uint64_t BytesRead() const { return bytesRead_; }
  std::uint64_t FileSize() const { return fileSize_; }
  const std::filesystem::path& File() const { return file_; }

 private:
  // Called by libcsv (through C callbacks that catch everything).
  friend struct CsvCallbacks;
  void OnField(const char* data, std::size_t size) noexcept;
  void OnRecordEnd() noexcept;

  bool FeedLine();
  [[noreturn]] void Fail(std::size_t line, const std::string& what) const;

  std::filesystem::path file_;
  std::ifstream in_;
  std::uint64_t fileSize_ = 0;
  std::uint64_t bytesRead_ = 0;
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
