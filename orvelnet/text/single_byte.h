// POSIX: conversion tables for single-byte codesets (CP1251, KOI8-R,
// ISO-8859-n, ...), read off iconv itself, so that iconv still decides every
// mapping and the library's replacements come out as through iconv ('?' for
// a character the codeset lacks, U+FFFD for a byte it leaves unmapped). They
// spare the per-text cost of iconv, which dominates short texts.
//
// A codeset gets tables when iconv decodes each byte alone to one UTF-16 unit
// or refuses it, with nothing held back, and every pair of bytes to the units
// of its two bytes (no lead bytes, no composing, no shift state). Multi-byte
// and composing codesets (GBK, EUC-JP, CP1255, CP1258, ...) get none and keep
// iconv. When encoding, what the table cannot say in one byte (surrogates, a
// character iconv writes as several bytes) goes to iconv.
//
// Ownership: one SingleByteTables per codeset for the process, kept by a
// registry; the pointers it hands out stay valid until exit.
// Threads: shared by all threads without locking. The decode table is fixed
// when built; the encode table is filled per block of 256 characters on first
// use, under the tables' own mutex, and published through an atomic pointer.
// Failure: none beyond std::bad_alloc.
#pragma once

#include <iconv.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/text/iconv_codec.h"
#include "port/thread_annotations.h"

namespace ORVELNetLib::text_detail {

class SingleByteTables {
 public:
  // The tables of `codeset` if it is single-byte as above, else null.
  static std::unique_ptr<SingleByteTables> Build(const std::string& codeset);

  // Through Build, which checks that `decode` is the codeset's.
  SingleByteTables(const std::string& codeset, const std::array<char16_t, 256>& decode);
  SingleByteTables(const SingleByteTables&) = delete;
  SingleByteTables& operator=(const SingleByteTables&) = delete;

  // Appends the bytes of `text`, exactly as IconvEncode would. `encoder`
  // (UTF-16 -> this codeset, the caller's own) converts what the table leaves
  // to iconv.
  void EncodeAppend(std::u16string_view text, iconv_t encoder, std::string& out) const;
  // Appends the text of `bytes`, exactly as IconvDecode would.
  void DecodeAppend(std::string_view bytes, std::u16string& out) const;

  // Whether the table encodes `unit` itself rather than leave it to iconv.
  bool Encodes(char16_t unit) const { return EncodeEntry(unit) != kToIconv; }

 private:
  // A block entry: the byte (0x00-0xFF), or kToIconv.
  static constexpr std::uint16_t kToIconv = 0x100;
  using Block = std::array<std::uint16_t, 256>;

  std::uint16_t EncodeEntry(char16_t unit) const {
    const Block* block = blocks_[unit >> 8].load(std::memory_order_acquire);
    if (block == nullptr) block = BuildBlock(unit >> 8);
    return (*block)[unit & 0xFF];
  }
  const Block* BuildBlock(unsigned index) const;

  std::array<char16_t, 256> decode_;
  mutable std::array<std::atomic<const Block*>, 256> blocks_{};
  mutable port::Mutex mutex_;
  mutable std::vector<std::unique_ptr<Block>> built_ GUARDED_BY(mutex_);
  mutable Iconv prober_ GUARDED_BY(mutex_);
};

// The shared tables of `codeset` (an iconv name), built on its first request,
// or null when it is not single-byte or iconv does not know it.
const SingleByteTables* SingleByteTablesFor(std::string_view codeset);

}  // namespace ORVELNetLib::text_detail
