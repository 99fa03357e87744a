// Wiping a secret (a password) before its memory goes back to the heap.
#pragma once

#include <cstddef>
#include <string>

namespace zelmde_engine {

// Overwrites `secret`'s bytes with zeros through a volatile pointer, so that
// the compiler keeps the stores although the text is about to go; its size
// stays. Threads: the caller's text only.
inline void WipeSecret(std::string& secret) noexcept {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

}  // namespace zelmde_engine
