/*
 * Turns arrays of four doubles into a typed table; cells are set by position, so the order in
 * which the columns are added must match the indexes 0 to 3 used for each row.
 */
#include "tests/support/archive_rows.h"

#include <cstdint>

#include "tests/support/text.h"

namespace test_support {

ORVELNetLib::DataTable ArchiveRows(ORVELNetLib::ORVELNet& client, const std::u16string& name,
                                   const std::vector<std::array<double, 4>>& rows) {
  using ORVELNetLib::CellType;
  ORVELNetLib::DataTable table(name);
  table.Columns().Add(U("ID"), CellType::Int32);
  table.Columns().Add(U("DT"), CellType::DateTime);
  table.Columns().Add(U("VAL"), CellType::Double);
  table.Columns().Add(U("STATE"), CellType::Int32);
  for (const auto& r : rows) {
    auto row = table.NewRow();
    // The cast drops a fraction, so 7.9 becomes 7; the value must fit the target integer.
    row.Set(0, static_cast<std::int32_t>(r[0]));
    row.Set(1, client.UnixTimeToDateTime(static_cast<std::int64_t>(r[1])));
    row.Set(2, r[2]);
    row.Set(3, static_cast<std::int32_t>(r[3]));
  }
  return table;
}

}  // namespace test_support
