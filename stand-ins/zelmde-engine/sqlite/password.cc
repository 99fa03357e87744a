/*
 * Hashes passwords with libsodium's argon2id and checks them against stored hashes. When there is
 * no stored hash, VerifyPassword checks against a random dummy of matching limits, so that an
 * unknown user costs as much time as a wrong password. Dummies are kept per limits prefix, and
 * dummy_mutex guards both them and the limits last verified. The argon2id runs themselves happen
 * outside that lock.
 */
#include "stand-ins/zelmde-engine/sqlite/password.h"

#include <sodium.h>

#include <array>
#include <atomic>
#include <cctype>
#include <map>
#include <stdexcept>

#include "port/thread_annotations.h"
#include "stand-ins/zelmde-engine/core/settings.h"

namespace zelmde_engine {
namespace {

// Relaxed order is enough, since the count publishes no other data.
std::atomic<std::uint64_t> computations{0};

void InitialiseSodium() {
  // sodium_init returns 1 when the library is already initialised, so repeated calls pass.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

HashCost CostOfSetting(bool minimal) {
  if (minimal) return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
  return kLoginHashCost;
}

// The limits part of an encoded hash, as crypto_pwhash_str writes it.
std::string LimitsPrefix(HashCost cost) {
  // The encoded form gives memory in KiB: 67108864 bytes and 2 passes become m=65536,t=2.
  return "$argon2id$v=19$m=" + std::to_string(cost.bytes / 1024) +
         ",t=" + std::to_string(cost.passes) + ",p=1$";
}

// Moves `at` over a run of one to nine digits. The loop stops after a tenth, which makes the
// result false, so a longer number is refused.
bool Digits(std::string_view text, std::size_t& at) {
  std::size_t start = at;
  while (at < text.size() && at - start < 10 &&
         std::isdigit(static_cast<unsigned char>(text[at]))) {
    ++at;
  }
  return at > start && at - start < 10;
}

// Moves `at` only on a match. At the end of the text substr gives an empty view, which matches no
// non-empty literal.
bool Literal(std::string_view text, std::size_t& at, std::string_view expected) {
  if (text.substr(at, expected.size()) != expected) return false;
  at += expected.size();
  return true;
}

// The limits prefix of a stored argon2id hash, or none when it is not one.
std::optional<std::string> LimitsOf(std::string_view hash) {
  std::size_t at = 0;
  if (!Literal(hash, at, "$argon2id$v=19$m=") || !Digits(hash, at) || !Literal(hash, at, ",t=") ||
      !Digits(hash, at) || !Literal(hash, at, ",p=") || !Digits(hash, at) ||
      !Literal(hash, at, "$")) {
    return std::nullopt;
  }
  // `at` now stands just past the dollar sign before the salt, so a hash with m=65536,t=2,p=1
  // yields the same prefix that LimitsPrefix builds for that cost.
  return std::string(hash.substr(0, at));
}

std::string Base64(const unsigned char* bytes, std::size_t size) {
  // The length includes the NUL: 16 bytes of salt need 23 characters here and leave 22 after the
  // resize.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.resize(out.size() - 1);  // the encoder's NUL
  return out;
}

// A hash that no password matches: random salt and random digest under the
// given limits. Verifying against it costs one argon2id run of those limits,
// as a stored hash does; making it costs none.
std::string RandomHash(const std::string& limits) {
  std::array<unsigned char, crypto_pwhash_SALTBYTES> salt{};
  std::array<unsigned char, crypto_pwhash_STRBYTES> digest{};
  constexpr std::size_t kDigestBytes = 32;  // what crypto_pwhash_str encodes
  randombytes_buf(salt.data(), salt.size());
  randombytes_buf(digest.data(), kDigestBytes);
  return limits + Base64(salt.data(), salt.size()) + "$" + Base64(digest.data(), kDigestBytes);
}

port::Mutex dummy_mutex;
std::map<std::string, std::string>& Dummies() REQUIRES(dummy_mutex) {
  static std::map<std::string, std::string> dummies;
  return dummies;
}
std::string& LastLimits() REQUIRES(dummy_mutex) {
  static std::string last;
  return last;
}

std::string DummyHash(const std::string& limits) {
  port::MutexLock lock(dummy_mutex);
  // One dummy serves all calls with the same limits. It is returned by value, so the caller can
  // verify against it after the lock is released.
  auto [it, fresh] = Dummies().try_emplace(limits);
  if (fresh) it->second = RandomHash(limits);
  return it->second;
}

}  // namespace

std::string HashPassword(std::string_view password) {
  // VerifyPassword refuses a password with a NUL, so a hash made from one could never be matched.
  if (password.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("the password holds a NUL character");
  }
  InitialiseSodium();
  HashCost cost = CostOfSetting(ReloadSettings().minimalPasswordHash);
  std::array<char, crypto_pwhash_STRBYTES> out{};
  computations.fetch_add(1, std::memory_order_relaxed);
  if (crypto_pwhash_str(out.data(), password.data(), password.size(), cost.passes, cost.bytes) !=
      0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  return std::string(out.data());
}

bool VerifyPassword(const std::optional<std::string>& hash, std::string_view password,
                    const std::optional<std::string>& costOf) {
  InitialiseSodium();
  std::string against;
  if (hash) {
    against = *hash;
  } else {
    // `costOf` is another stored hash whose limits the dummy borrows. Without one, or when it does
    // not parse as argon2id, the limits of the current setting apply.
    std::optional<std::string> limits = costOf ? LimitsOf(*costOf) : std::nullopt;
    against = DummyHash(
        limits ? *limits : LimitsPrefix(CostOfSetting(CurrentSettings().minimalPasswordHash)));
  }
  {
    // The block ends the lock before the slow verification, so that other threads need not wait
    // for it.
    port::MutexLock lock(dummy_mutex);
    LastLimits() = LimitsOf(against).value_or("");
  }
  computations.fetch_add(1, std::memory_order_relaxed);
  // Verified whatever the outcome will be, so every refusal costs the same.
  bool match = crypto_pwhash_str_verify(against.c_str(), password.data(), password.size()) == 0;
  bool whole = password.find('\0') == std::string_view::npos;
  // A run against a dummy must not count as success, hence the test of `hash`. The NUL test is
  // applied only after the run, so that it does not shorten a refusal.
  return hash.has_value() && whole && match;
}

// Makes the dummy for the current setting ahead of its first use; dummies for other limits are
// made when VerifyPassword first needs them.
void PrepareDummyHashes() {
  InitialiseSodium();
  bool minimal = CurrentSettings().minimalPasswordHash;
  DummyHash(LimitsPrefix(CostOfSetting(minimal)));
}

std::uint64_t PasswordHashComputations() noexcept {
  return computations.load(std::memory_order_relaxed);
}

// Empty before the first verification, and also after one against a hash whose limits LimitsOf
// could not parse.
std::string LastVerifiedLimits() {
  port::MutexLock lock(dummy_mutex);
  return LastLimits();
}

}  // namespace zelmde_engine
