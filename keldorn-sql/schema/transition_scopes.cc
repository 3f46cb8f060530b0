/*
 * Keeps the scopes in a thread-local vector used as a stack, so threads do not see each other's
 * bindings.
 */
#include "keldorn-sql/schema/transition_scopes.h"

#include <vector>

namespace keldorn::sql {

namespace {

thread_local std::vector<TransitionScope> transition_scopes;

}  // namespace

TransitionScopeGuard::TransitionScopeGuard(TransitionScope scope) {
  transition_scopes.push_back(std::move(scope));
}

TransitionScopeGuard::~TransitionScopeGuard() {
  // Removes whichever scope is last, so guards must end in reverse order of construction, on the
  // thread that built them.
  transition_scopes.pop_back();
}

std::optional<std::string> find_transition_binding(std::string_view name) {
  for (auto it = transition_scopes.rbegin(); it != transition_scopes.rend(); ++it) {
    auto found = it->find(name);
    if (found != it->end()) return found->second;
  }
  return std::nullopt;
}

}  // namespace keldorn::sql
