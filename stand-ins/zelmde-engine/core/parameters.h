// Parameter texts: the KEY=VALUE lines (CR LF or LF) that mMDBCliSql,
// mMDBCliProc and mMDVCliConn take. Keys compare as SQL names (ASCII case
// folded); a line without '=' is ignored. The one parser of the engine.
//
// Threads: a value type; one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmde_engine {

class Parameters {
 public:
  struct Entry {
    std::string key;
    std::string value;
  };

  Parameters() = default;
  explicit Parameters(std::string_view text) { Parse(text); }
  // Replaces the entries with those of `text`.
  void Parse(std::string_view text);

  // The value of `key`. A text that gives `key` twice names two things at
  // once: that throws ClientError (kBadValue).
  std::optional<std::string> Find(std::string_view key) const;
  // The first value of `key`, never throwing (for error texts).
  std::optional<std::string> FindFirst(std::string_view key) const;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace zelmde_engine
