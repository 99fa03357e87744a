// Reading one id's archive over a period in slices of a day, so that long
// periods show progress and no single answer has to hold all of it.
//
// Threads: the connection's thread. Failure: CommandError from the
// connection; std::out_of_range for a moment outside the DateTime range.
#pragma once

#include <cstdint>
#include <string>

#include "orvelnet/table/data_table.h"
#include "tools/orvel/connection.h"

namespace orvel {

inline constexpr std::int64_t kRangeSliceSeconds = 86400;

// The values of `id` from `begin` to `end` (Unix seconds, both included), in
// time order, at most `limit`: ProcQueryPeriod slice by slice, the answers
// joined into one table named `tableName`.
ORVELNetLib::DataTable ReadArchiveRange(Connection& connection, std::int32_t id, std::int64_t begin,
                                        std::int64_t end, const std::u16string& tableName,
                                        std::int32_t limit);

}  // namespace orvel
