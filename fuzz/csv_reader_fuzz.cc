// orvel's CSV reader against libcsv alone: the reader splits lines without
// quotes itself and hands the others to libcsv, and both together must read
// any text, under any delimiter orvel takes, exactly as one libcsv parse of
// the whole text does: the same records and fields, the same refusals.
//
// Input: the first byte is the delimiter when it is one orvel takes here
// (, ; tab space |), else picks one of them; the rest is the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tests/support/libcsv_reference.h"
#include "tools/orvel/command_error.h"
#include "tools/orvel/csv_reader.h"

using orvelnet_test::LibcsvRecords;
using Fields = orvelnet_test::CsvFields;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr char kDelimiters[] = {',', ';', '\t', ' ', '|'};
  const char first = static_cast<char>(data[0]);
  const char delimiter =
      std::find(std::begin(kDelimiters), std::end(kDelimiters), first) != std::end(kDelimiters)
          ? first
          : kDelimiters[data[0] % sizeof kDelimiters];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto expected = LibcsvRecords(text, delimiter);
  orvel::CsvReader reader(text, "input", delimiter);
  orvel::CsvRecord record;
  std::vector<Fields> records;
  bool refused = false;
  std::size_t lastLine = 0;
  const std::size_t lines =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  try {
    while (reader.Next(record)) {
      // Records come in the order of their lines, each on a line of the text.
      FUZZ_CHECK(record.line >= lastLine && record.line >= 1 && record.line <= lines);
      lastLine = record.line;
      Fields fields;
      for (const auto& field : record.fields) {
        fields.push_back(field ? std::optional<std::string>(std::string(*field)) : std::nullopt);
      }
      records.push_back(std::move(fields));
    }
  } catch (const orvel::CommandError&) {
    refused = true;
  }
  FUZZ_CHECK(refused == !expected.has_value());
  if (expected) FUZZ_CHECK(records == *expected);
  return 0;
}
