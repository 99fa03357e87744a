// Reading one id's archive over a period in slices sized by rows, so that a
// long period shows progress, no single answer has to hold all of it, and a
// long empty stretch costs one query.
//
// Each slice asks READ_ARCH_RANGE for the next rows from the second of the
// last row read, skipping the rows of that second it already has, so every
// value comes once, in time order. StreamArchiveRange hands each slice's new
// rows on as they come and keeps none (memory bounded by one slice);
// ReadArchiveRange joins them into one table.
//
// Threads: the connection's thread. Failure: CommandError from the
// connection; std::out_of_range for a moment outside the DateTime range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "orvelnet/table/data_table.h"
#include "tools/orvel/connection.h"
#include "tools/orvel/time_text.h"

namespace orvel {

inline constexpr std::int32_t kRangeSliceRows = 50000;

// The whole Unix second of an archive time as the library delivers it: a
// local date-time under `offset`, or Unix seconds as a number (the engine
// widens times it cannot carry as a date-time); nullopt for anything else.
std::optional<std::int64_t> UnixSecondOf(const ORVELNetLib::CellValue& value, TodayOffset offset);
// The whole Unix second of a local date-time under `offset`.
std::int64_t UnixSecondOf(ORVELNetLib::DateTime time, TodayOffset offset);

struct ArchiveRange {
  ORVELNetLib::DataTable table;
  bool more = false;  // values beyond the limit exist in the period
  std::size_t slices = 0;
};

// Rows [first, first + count) of `slice` are the next values, in the
// column types of the first slice (a later slice whose engine delivered a
// time differently comes converted).
using RangeRows =
    std::function<void(const ORVELNetLib::DataTable& slice, std::size_t first, std::size_t count)>;

struct RangeStream {
  bool more = false;  // values beyond the limit exist in the period
  std::size_t slices = 0;
  std::size_t rows = 0;
};

// The values of `id` from `begin` to `end` (Unix seconds, both included), in
// time order, at most `limit` (0: all of them), read `sliceRows` at a time;
// `rows` sees each slice (at least one, for the columns, even when empty).
// `progress` false draws no progress line (rows printed to the terminal as
// they come would run through it).
RangeStream StreamArchiveRange(Connection& connection, std::int32_t id, std::int64_t begin,
                               std::int64_t end, const std::u16string& tableName,
                               std::int64_t limit, const RangeRows& rows,
                               std::int32_t sliceRows = kRangeSliceRows, bool progress = true);

// The same joined into one table.
ArchiveRange ReadArchiveRange(Connection& connection, std::int32_t id, std::int64_t begin,
                              std::int64_t end, const std::u16string& tableName, std::int64_t limit,
                              std::int32_t sliceRows = kRangeSliceRows);

}  // namespace orvel
