// SQL names as the engine compares them: ASCII case folded, as SQL folds
// unquoted identifiers.
#pragma once

#include <string>
#include <string_view>

namespace zelmde_engine {

// The engine's own stored procedures, which every backend serves.
inline constexpr const char* kWriteArchProc = "WRITE_ARCH";
inline constexpr const char* kReadArchProc = "READ_ARCH";
inline constexpr const char* kReadArchRangeProc = "READ_ARCH_RANGE";

inline char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the two identifiers are the same for SQL.
inline bool SameIdentifier(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// `name` in upper case (ASCII only), the key of a name in a cache.
inline std::string Fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldAscii(c);
  return folded;
}

}  // namespace zelmde_engine
