// Fills a result array from a binary PostgreSQL result: one field per result
// column with the type code of its column type, one record per row, numbers
// taken from their binary form (no text parsing), texts converted to the ANSI
// code page, and each column widened where its values do not fit its code
// (SettleColumn), so no value is cut.
//
// Type codes: boolean 1, smallint 3, integer, bigint and oid 4, real 5,
// double precision and numeric 6, text, varchar, char and name 7, bytea 9,
// timestamptz, timestamp and date 10 (whole Unix seconds within 32 bits; a
// column with a fraction of a second or a time beyond 32 bits is 11, Unix
// seconds in a double), money 12. Every other type is a text (7): its binary
// form where that is its text (json, jsonb, xml), else the server's own text
// of it (interval, time, uuid, arrays, enums, ...), which the server makes by
// the type's output function when given the connection (an anonymous
// record, or an array of them, from its fields' texts); only a value the
// server takes back from no client (pg_node_tree) stays its binary bytes
// (code 9).
//
// Threads: one thread (the connection's). Failure: std::bad_alloc,
// std::length_error; PgError when the connection is lost while the server
// makes texts.
#pragma once

#include "stand-ins/zelmde-engine/core/result_array.h"
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"

namespace zelmde_engine::postgres {

// The declared code of a column type, 0 for one the engine does not know.
int CodeOfType(Oid type);

// Replaces the contents of `array` with `result` (binary format). `codes`,
// when given, holds one declared code per column in place of the types' own.
// `server`, when given, is the connection that ran the statement: it makes
// the texts of types without a cell code (in a savepoint inside a block, so
// a refusal there leaves the block's transaction as it was).
void FillArray(const PgResult& result, ResultArray& array, const int* codes = nullptr,
               PgConnection* server = nullptr);

}  // namespace zelmde_engine::postgres
