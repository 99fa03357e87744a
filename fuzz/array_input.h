// Builds zelmde-fake result-array contents of any shape from fuzz input:
// field counts up to past the 255 a descriptor table of the native library
// holds, any type code, names with any bytes (inner NULs, non-ASCII, names
// repeated from earlier fields), and cells that match their field's code or
// not, or are missing.
//
// What the input may not do is break ZelMDE's own promises: a byte string
// (code 9) reports a length no longer than the bytes behind its pointer, and
// every text is NUL-terminated (the fake appends the NUL). A text's reported
// length may be anything up to its byte count, 0 included, so a text with an
// inner NUL or one that reports 0 for non-empty bytes is in reach.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stand-ins/zelmde-fake/zelmde_fake.h"

namespace orvelnet_fuzz {

// Past the native descriptor table of 255 entries, so both sides of it run.
inline constexpr int kMaxFields = 300;
// Bounds the work of one input; the shapes that matter need few cells.
inline constexpr std::size_t kMaxCells = 4096;

// A type code: mostly the known ones and their neighbours, sometimes any.
inline std::int32_t ConsumeCode(FuzzedDataProvider& input) {
  const std::uint8_t pick = input.ConsumeIntegral<std::uint8_t>();
  if (pick < 240) return static_cast<std::int32_t>(pick % 15) - 1;  // -1 .. 13
  return input.ConsumeIntegral<std::int32_t>();
}

inline zelmde_fake::Text ConsumeText(FuzzedDataProvider& input) {
  zelmde_fake::Text text;
  text.bytes = input.ConsumeRandomLengthString(96);
  if (input.ConsumeBool()) {
    text.reportedLength = input.ConsumeIntegralInRange<std::uint32_t>(
        0, static_cast<std::uint32_t>(text.bytes.size()));
  }
  return text;
}

// A cell of the type that `code` reads, or (sometimes) of another type or none.
inline zelmde_fake::Cell ConsumeCell(FuzzedDataProvider& input, std::int32_t code) {
  std::int32_t kind = code;
  const std::uint8_t shape = input.ConsumeIntegral<std::uint8_t>();
  if (shape < 16) return std::monostate{};
  if (shape < 40) kind = input.ConsumeIntegralInRange<std::int32_t>(1, 12);
  switch (kind) {
    case 1:
      return input.ConsumeBool();
    case 2:
      return input.ConsumeIntegral<std::uint8_t>();
    case 3:
      return input.ConsumeIntegral<std::int16_t>();
    case 4:
    case 10:
      return input.ConsumeIntegral<std::int32_t>();
    case 5:
      return input.ConsumeFloatingPoint<float>();
    case 6:
    case 11:
    case 12:
      return input.ConsumeFloatingPoint<double>();
    case 7:
    case 8:
    case 9:
      return ConsumeText(input);
    default:
      return std::monostate{};
  }
}

inline zelmde_fake::ArrayContents ConsumeArrayContents(FuzzedDataProvider& input) {
  zelmde_fake::ArrayContents contents;
  const int fieldCount = input.ConsumeIntegralInRange<int>(0, kMaxFields);
  contents.fields.reserve(static_cast<std::size_t>(fieldCount));
  for (int i = 0; i < fieldCount; ++i) {
    zelmde_fake::FieldSpec field;
    // Now and then a name an earlier field already has: the table refuses it.
    if (i > 0 && input.ConsumeIntegral<std::uint8_t>() < 8) {
      field.name =
          contents
              .fields[input.ConsumeIntegralInRange<std::size_t>(0, static_cast<std::size_t>(i - 1))]
              .name;
    } else {
      field.name = input.ConsumeRandomLengthString(100);
    }
    field.code = ConsumeCode(input);
    contents.fields.push_back(std::move(field));
  }
  const std::size_t perRecord = std::max<std::size_t>(1, contents.fields.size());
  const std::size_t maxRecords = std::min<std::size_t>(64, kMaxCells / perRecord);
  const std::size_t recordCount = input.ConsumeIntegralInRange<std::size_t>(0, maxRecords);
  contents.records.resize(recordCount);
  for (std::vector<zelmde_fake::Cell>& record : contents.records) {
    record.reserve(contents.fields.size());
    for (const zelmde_fake::FieldSpec& field : contents.fields) {
      record.push_back(ConsumeCell(input, field.code));
    }
  }
  return contents;
}

// The name the descriptor holds: the fake copies at most 87 bytes, and the
// library reads up to the first NUL.
inline std::string DescriptorName(const std::string& name) {
  std::string held = name.substr(0, 87);
  return held.substr(0, held.find('\0'));
}

// What the fake's MDRGetTextLen reports for a text cell.
inline std::uint32_t ReportedLength(const zelmde_fake::Text& text) {
  return text.reportedLength.value_or(static_cast<std::uint32_t>(text.bytes.size()));
}

}  // namespace orvelnet_fuzz
