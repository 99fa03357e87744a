// What libcsv alone makes of a whole text in one parse, as the reference
// that orvel's CSV reader (which splits plain lines itself and hands the
// rest to libcsv) is checked against, by its tests and its fuzz target.
// Header only: the callers link libcsv themselves.
#pragma once

#include <csv.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelnet_test {

using CsvFields = std::vector<std::optional<std::string>>;

// The records' fields (an empty field is nullopt, as orvel reads it), under
// orvel's strict options, a leading UTF-8 BOM skipped; nullopt when libcsv
// refuses the text.
inline std::optional<std::vector<CsvFields>> LibcsvRecords(std::string_view text, char delimiter) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  struct Collected {
    std::vector<CsvFields> records;
    CsvFields fields;
  } collected;
  csv_parser parser;
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) != 0) return std::nullopt;
  csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
  const auto field = [](void* data, std::size_t size, void* out) {
    static_cast<Collected*>(out)->fields.push_back(
        data == nullptr ? std::nullopt
                        : std::optional<std::string>(std::string(static_cast<char*>(data), size)));
  };
  const auto end = [](int, void* out) {
    auto* c = static_cast<Collected*>(out);
    c->records.push_back(std::move(c->fields));
    c->fields.clear();
  };
  const bool ok =
      csv_parse(&parser, text.data(), text.size(), field, end, &collected) == text.size() &&
      csv_fini(&parser, field, end, &collected) == 0;
  csv_free(&parser);
  if (!ok) return std::nullopt;
  return collected.records;
}

}  // namespace orvelnet_test
