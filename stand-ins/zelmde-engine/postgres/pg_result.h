// Fills a result array from a binary PostgreSQL result: one field per result
// column with the type code of its column type, one record per row, numbers
// taken from their binary form (no text parsing), texts converted to the ANSI
// code page, and each column widened where its values do not fit its code
// (SettleColumn), so no value is cut.
//
// Type codes: boolean 1, smallint 3, integer, bigint and oid 4, real 5,
// double precision and numeric 6, text, varchar, char and name 7, bytea 9,
// timestamptz, timestamp and date 10 (Unix seconds; 11 with a fraction or
// beyond 32 bits), money 12. Any other type arrives as text where its binary
// form is text (json, xml, enums), else as its binary bytes (code 9).
//
// Threads: one thread. Failure: std::bad_alloc, std::length_error.
#pragma once

#include "stand-ins/zelmde-engine/core/result_array.h"
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"

namespace zelmde_engine::postgres {

// The declared code of a column type, 0 for one the engine does not know.
int CodeOfType(Oid type);

// Replaces the contents of `array` with `result` (binary format). `codes`,
// when given, holds one declared code per column in place of the types' own.
void FillArray(const PgResult& result, ResultArray& array, const int* codes = nullptr);

}  // namespace zelmde_engine::postgres
