/*
 * Builds cache keys: the kind's character, then the folded target, so 'R' and 'W' plans of one
 * table stay apart.
 */
#include "stand-ins/zelmde-engine/core/plan_cache.h"

#include "stand-ins/zelmde-engine/core/names.h"

namespace zelmde_engine {

std::string PlanCache::Key(PlanKind kind, std::string_view target) {
  std::string key(1, static_cast<char>(kind));
  key += Fold(target);
  return key;
}

}  // namespace zelmde_engine
