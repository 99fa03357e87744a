// Password hashes: argon2id through libsodium's crypto_pwhash_str, with the
// INTERACTIVE limits (or MIN when ZELMDE_LOCAL_PWHASH=min, for test suites).
// A hash carries its own limits, so verification works with either setting.
//
// Threads: both functions may be called from any thread.
// Passwords never leave these functions: they are not copied, logged or put
// into any error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelmde_engine {

// The hash string of `password`. Throws std::runtime_error when libsodium
// cannot run or runs out of memory.
std::string HashPassword(std::string_view password);

// Whether `password` matches `hash`. With no hash (an unknown user) it
// verifies against a dummy hash of the same cost and returns false, so the
// time taken does not tell unknown users from wrong passwords.
bool VerifyPassword(const std::optional<std::string>& hash, std::string_view password);

}  // namespace zelmde_engine
