// What a session of a user may do. A Reader reads; a Writer also writes
// rows, archive values and raises events; an Admin also changes the schema,
// the users and the procedures. Each backend enforces the roles itself.
#pragma once

namespace zelmde_engine {

enum class Role { Reader, Writer, Admin };

// Every role, weakest first.
inline constexpr Role kRoles[] = {Role::Reader, Role::Writer, Role::Admin};

}  // namespace zelmde_engine
