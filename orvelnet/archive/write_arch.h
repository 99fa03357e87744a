// The writer behind ORVELNet::WriteArch, with the choice of its row loop
// open to the tests: the threaded row program (where GNU's labels as values
// are there) and the plain loop that stands in for it elsewhere are held to
// the same calls in every build.
//
// Ownership, threads and failure: as ORVELNet::WriteArch.
#pragma once

#include <cstdint>
#include <string_view>

#include "orvelnet/table/data_table.h"

// The threaded row program needs GNU's labels as values; the portable build
// (ORVELNET_PORTABLE) leaves it out even where the compiler has them.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(ORVELNET_PORTABLE)
#define ORVELNET_THREADED_ROWS 1
#else
#define ORVELNET_THREADED_ROWS 0
#endif

namespace ORVELNetLib::archive_detail {

enum class RowLoop : std::uint8_t {
  Fastest,  // what WriteArch uses: a shape's own loop, else the row program (or the plain loop)
  Plain,    // the plain loop for every table
};

// WriteArch on the database client object `obj`.
void WriteArch(std::uint32_t obj, const DataTable& table, bool proc, std::u16string_view typewrite,
               RowLoop loop);

}  // namespace ORVELNetLib::archive_detail
