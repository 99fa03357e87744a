#include "tools/orvel/archive_range.h"

#include <algorithm>
#include <optional>

#include "tools/orvel/progress.h"

namespace orvel {
namespace {

// Appends the rows of `slice` to `into`; an answer without columns (nothing
// found) adds nothing.
void AppendRows(ORVELNetLib::DataTable& into, const ORVELNetLib::DataTable& slice) {
  const int columns = slice.Columns().Count();
  for (std::size_t r = 0; r < slice.Rows().Count(); ++r) {
    const auto from = slice.Rows()[r];
    auto to = into.NewRow();
    for (int c = 0; c < columns; ++c) to.Set(c, from.Value(c));
  }
}

}  // namespace

ORVELNetLib::DataTable ReadArchiveRange(Connection& connection, std::int32_t id, std::int64_t begin,
                                        std::int64_t end, const std::u16string& tableName,
                                        std::int32_t limit) {
  auto& client = connection.Client();
  ORVELNetLib::DataTable result(tableName);
  if (end < begin) return result;
  // Only a period of several slices is long enough to show its progress.
  std::optional<ProgressLine> progress;
  if (end - begin >= kRangeSliceSeconds) {
    progress.emplace("reading id " + std::to_string(id),
                     static_cast<std::uint64_t>(end - begin) + 1, "");
  }
  std::int64_t remaining = limit;
  for (std::int64_t from = begin; from <= end && remaining > 0;) {
    const std::int64_t to = std::min(end, from + (kRangeSliceSeconds - 1));
    const auto slice = connection.Run("range", [&](auto& c) {
      return c.ProcQueryPeriod(id, client.UnixTimeToDateTime(from), client.UnixTimeToDateTime(to),
                               tableName, static_cast<std::int32_t>(remaining));
    });
    if (result.Columns().Count() == 0) {
      if (slice.Columns().Count() > 0) result = slice;
    } else if (slice.Columns().Count() == result.Columns().Count()) {
      AppendRows(result, slice);
    }
    remaining = limit - static_cast<std::int64_t>(result.Rows().Count());
    if (progress) progress->Update(static_cast<std::uint64_t>(to - begin) + 1);
    if (to == end) break;
    from = to + 1;
  }
  return result;
}

}  // namespace orvel
