/*
 * Splits KEY=VALUE text into entries kept in text order, repeats included; the lookups then scan
 * them linearly, so a repeated key is noticed by Find and not by Parse.
 */
#include "stand-ins/zelmde-engine/core/parameters.h"

#include "stand-ins/zelmde-engine/core/field.h"
#include "stand-ins/zelmde-engine/core/names.h"

namespace zelmde_engine {

void Parameters::Parse(std::string_view text) {
  entries_.clear();
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // Without a final newline `end` is npos and substr takes the whole rest.
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first '=' splits, so "A=b=c" gives key A and value "b=c".
    std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      entries_.push_back(
          {std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))});
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::string> Parameters::Find(std::string_view key) const {
  const Entry* found = nullptr;
  for (const Entry& entry : entries_) {
    if (!SameIdentifier(entry.key, key)) continue;
    // The scan goes on after a match, as only a full pass can show a second one.
    if (found) {
      throw ClientError(ErrorCode::kBadValue,
                        "the parameter text names " + std::string(key) + " twice");
    }
    found = &entry;
  }
  if (!found) return std::nullopt;
  return found->value;
}

std::optional<std::string> Parameters::FindFirst(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (SameIdentifier(entry.key, key)) return entry.value;
  }
  return std::nullopt;
}

}  // namespace zelmde_engine
