#include "stand-ins/zelmde-engine/sqlite/password.h"

#include <sodium.h>

#include <array>
#include <mutex>
#include <stdexcept>

#include "stand-ins/zelmde-engine/core/settings.h"

namespace zelmde_engine {
namespace {

void InitialiseSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

std::string Hash(std::string_view password, bool minimal) {
  InitialiseSodium();
  std::array<char, crypto_pwhash_STRBYTES> out{};
  unsigned long long ops =
      minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  std::size_t mem = minimal ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  if (crypto_pwhash_str(out.data(), password.data(), password.size(), ops, mem) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  return std::string(out.data());
}

// One dummy hash per cost setting, made on first use.
const std::string& DummyHash(bool minimal) {
  static std::once_flag once_minimal;
  static std::once_flag once_interactive;
  static std::string minimal_hash;
  static std::string interactive_hash;
  if (minimal) {
    std::call_once(once_minimal, [] { minimal_hash = Hash("zelmde-local dummy", true); });
    return minimal_hash;
  }
  std::call_once(once_interactive, [] { interactive_hash = Hash("zelmde-local dummy", false); });
  return interactive_hash;
}

}  // namespace

std::string HashPassword(std::string_view password) {
  return Hash(password, ReloadSettings().minimalPasswordHash);
}

bool VerifyPassword(const std::optional<std::string>& hash, std::string_view password) {
  InitialiseSodium();
  const std::string& against = hash ? *hash : DummyHash(CurrentSettings().minimalPasswordHash);
  bool match = crypto_pwhash_str_verify(against.c_str(), password.data(), password.size()) == 0;
  return hash.has_value() && match;
}

}  // namespace zelmde_engine
