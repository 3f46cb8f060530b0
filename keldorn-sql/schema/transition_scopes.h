// The calling thread's stack of trigger transition-name scopes. A statement trigger
// with REFERENCING pushes one scope (REFERENCING name to the storage table holding the
// captured rows) before its body runs and pops it after; lookups search from the
// innermost scope outwards. Push and pop go through TransitionScopeGuard, so they stay
// balanced on every path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "keldorn-sql/schema/name_map.h"

namespace keldorn::sql {

// REFERENCING name, ASCII lower-cased, to the storage table name.
using TransitionScope = NameMap<std::string>;

class TransitionScopeGuard {
 public:
  explicit TransitionScopeGuard(TransitionScope scope);
  ~TransitionScopeGuard();
  TransitionScopeGuard(const TransitionScopeGuard&) = delete;
  TransitionScopeGuard& operator=(const TransitionScopeGuard&) = delete;
};

// The storage name the innermost scope binding `name` gives, or none.
std::optional<std::string> find_transition_binding(std::string_view name);

}  // namespace keldorn::sql
