// Password hashes: argon2id through libsodium's crypto_pwhash_str. New hashes
// take the login cost below (or libsodium's MIN limits when
// ZELMDE_LOCAL_PWHASH=min, for test suites). A hash carries its own limits,
// so every stored hash verifies whatever the current setting.
//
// Threads: every function may be called from any thread.
// Passwords never leave these functions: they are not copied, logged or put
// into any error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelmde_engine {

// The cost of one login: argon2id with 2 passes over 19 MiB, the moderate
// setting that current guidance gives for interactive logins. One place: new
// hashes take it, and nothing else needs to know it.
struct HashCost {
  unsigned long long passes;
  std::size_t bytes;
};
inline constexpr HashCost kLoginHashCost{2, std::size_t{19} * 1024 * 1024};

// The hash string of `password`. Throws std::runtime_error when libsodium
// cannot run or runs out of memory, std::invalid_argument when the password
// holds a NUL (no login could ever pass it whole).
std::string HashPassword(std::string_view password);

// Whether `password` matches `hash`. With no hash (an unknown user) it
// verifies against a dummy hash with the limits of `costOf` (a stored hash of
// the same database; the current setting when none), so an unknown user
// costs what a wrong password costs. A password holding a NUL never matches.
bool VerifyPassword(const std::optional<std::string>& hash, std::string_view password,
                    const std::optional<std::string>& costOf = std::nullopt);

// Makes the dummy hashes of the current settings. The engine calls it when it
// starts; dummies of other limits are made when first needed, which costs no
// hashing (they are random bytes under the limits' prefix).
void PrepareDummyHashes();

// For tests: how many argon2id computations (hashes and verifications) this
// process has run, and the limits prefix ("$argon2id$v=19$m=...,t=...,p=...")
// of the hash the last verification ran against.
std::uint64_t PasswordHashComputations() noexcept;
std::string LastVerifiedLimits();

}  // namespace zelmde_engine
