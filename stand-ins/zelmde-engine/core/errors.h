// The error codes that the engine passes to onError, with the texts that
// go with them. A text names what failed (block row, statement, table,
// column, field) and never carries a value the client did not send, nor any
// password.
#pragma once

#include <cstdint>

namespace zelmde_engine {

enum class ErrorCode : std::int32_t {
  kUsage = 1,        // a call out of order: no block open, no statement to post, ...
  kUnknownName = 2,  // a table, column, field or procedure that the schema lacks
  kBadValue = 3,     // a field value its target cannot take
  kSql = 4,          // the database refused the statement (syntax, missing table, ...)
  kDenied = 5,       // the session's role may not do this
  kConstraint = 6,   // a constraint of the schema failed (key, NOT NULL, CHECK)
  kBusy = 7,         // another connection held the lock beyond the busy timeout
  kIo = 8,           // the database (its file, its server) is unusable; the session aborts
  kInternal = 9,     // out of memory or a fault inside the engine
};

}  // namespace zelmde_engine
