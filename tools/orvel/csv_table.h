// Turning a CSV file into the table that `orvel write` hands to WriteArch.
//
// The first record names the columns; "NAME:TYPE" gives a column its type
// (int32, double, single, datetime, text, bool, byte, blob). Without a type,
// the archive's own columns have theirs (ID and STATE int32, DT datetime,
// VAL double) and any other column takes the narrowest type that all of its
// values read as (int32, double, datetime, bool), else text. An empty
// unquoted field is null (nothing is written for it); "" is an empty text.
// Date-times are read as on the command line (ISO 8601 local time or Unix
// seconds); blobs as hex.
//
// The whole file is read and checked before anything is written, so a bad
// line leaves the database untouched.
//
// Threads: the calling thread. Failure: CommandError "FILE:LINE: ..." for the
// first bad record (wrong field count, a value that does not read as its
// column's type, text that is not UTF-8, a duplicate or empty column name).
#pragma once

#include <filesystem>
#include <string>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/table/data_table.h"

namespace orvel {

ORVELNetLib::DataTable LoadCsvTable(const std::filesystem::path& file, std::u16string tableName,
                                    const ORVELNetLib::ORVELNet& client);

}  // namespace orvel
