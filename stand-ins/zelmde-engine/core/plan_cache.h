// The plans of one database client object, by kind and target, made once
// and kept until the schema changes. The one cache of the engine's prepared
// work: a block of a million rows resolves its table and prepares its
// statement once.
//
// Ownership: owns the plans; a plan's statements belong to the connection
// that made it, so the cache is cleared before its connection closes.
// Threads: the owner's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "stand-ins/zelmde-engine/core/backend.h"

namespace zelmde_engine {

enum class PlanKind : char {
  kArchiveWrite = 'W',
  kArchiveRead = 'R',
  kArchiveRange = 'G',
  kProcedure = 'P',
  kRow = 'N',
  kSql = 'S',
};

class PlanCache {
 public:
  // The plan of `kind` for `target` (compared as SQL names), made by
  // `make()` (a std::unique_ptr<P>) when there is none. Throws what `make`
  // throws; nothing is cached then.
  template <typename P, typename Make>
  P& Get(PlanKind kind, std::string_view target, Make&& make) {
    std::string key = Key(kind, target);
    auto found = plans_.find(key);
    if (found == plans_.end()) {
      std::unique_ptr<Plan> plan = make();
      found = plans_.emplace(std::move(key), std::move(plan)).first;
    }
    return static_cast<P&>(*found->second);
  }
  // Drops every plan; the generation changes.
  void Clear() {
    plans_.clear();
    ++generation_;
  }
  // Changes with every Clear: a plan pointer kept aside is valid while the
  // generation it was taken in lasts.
  std::uint64_t generation() const { return generation_; }

 private:
  static std::string Key(PlanKind kind, std::string_view target);

  std::unordered_map<std::string, std::unique_ptr<Plan>> plans_;
  std::uint64_t generation_ = 0;
};

}  // namespace zelmde_engine
