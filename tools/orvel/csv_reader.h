// Reading CSV text record by record (RFC 4180: quoted fields, doubled
// quotes, line breaks inside quotes), keeping the line on which each record
// starts so that errors can name it. The text is read from memory, or from
// a file block by block (a line longer than a block grows it), so that a
// file is never held whole and can be read as often as needed.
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
// Ownership: the reader owns its libcsv parser and its block; the text or
// the source must outlive it. A record's fields view the text or the
// reader's own buffers and stay valid until the next call of Next. Not
// copyable. Threads: one thread at a time.
// Failure: CommandError "NAME:LINE: ..." for malformed CSV (a stray quote, a
// quoted field never closed); "cannot read NAME: ..." from the source.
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

#include "tools/orvel/input_file.h"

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
  static constexpr std::size_t kBlockSize = 1 << 20;

  // `name` names the text in messages; `delimiter` separates fields.
  CsvReader(std::string_view text, std::string name, char delimiter = ',');
  // Reads `source`: its kept bytes, or its file by blocks of `blockSize`.
  CsvReader(const InputSource& source, char delimiter, std::size_t blockSize = kBlockSize);
  // Opens the input itself.
  explicit CsvReader(const std::filesystem::path& file, char delimiter = ',',
                     std::size_t blockSize = kBlockSize);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The next record into `record`; false at the end of the file.
  bool Next(CsvRecord& record);

  std::uint64_t BytesRead() const { return windowOffset_ + position_; }
  std::uint64_t FileSize() const { return size_; }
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
  // Reads `source` from its start.
  void Open(const InputSource& source, std::size_t blockSize);
  // The next line without its LF; false at the end of the input.
  bool NextLine(std::string_view& line);
  // Reads the source's next block after the bytes not yet consumed, which
  // move to the front of the block (growing it when they fill it).
  void Refill();
  // Splits a line without quotes into `record`; false when the line needs
  // libcsv (a quote, or a CR before its end), `record` then unspecified.
  // A blank line gives a record without fields.
  bool SplitPlainLine(std::string_view line, CsvRecord& record) const;
  // Feeds one line (without its LF) to libcsv; its records go to ready_.
  void FeedQuotedLine(std::string_view line);
  // The end of the text: closes libcsv's parse.
  void Finish();
  [[noreturn]] void Fail(std::size_t line, const std::string& what) const;

  std::unique_ptr<InputSource> ownedSource_;  // for the file constructor
  const InputSource* source_ = nullptr;       // read by blocks when set
  std::string block_;                         // its bytes read, from windowOffset_
  // The bytes at hand: the whole text, or the block's filled part.
  std::string_view window_;
  std::uint64_t windowOffset_ = 0;  // of window_'s first byte in the input
  std::uint64_t size_ = 0;          // of the whole input
  bool sourceDone_ = true;          // nothing more to read than window_
  std::string name_;
  char delimiter_ = ',';
  std::size_t position_ = 0;  // in window_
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
