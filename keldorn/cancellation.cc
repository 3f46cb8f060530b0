#include "keldorn/cancellation.h"

#include <vector>

namespace keldorn {

namespace {

struct ScopeEntry {
  const void* database;
  const CancellationScope* scope;
  SharedCancelFlag flag;
};

std::vector<ScopeEntry>& scope_stack() {
  thread_local std::vector<ScopeEntry> stack;
  return stack;
}

}  // namespace

CancellationScope::CancellationScope(const void* database, SharedCancelFlag flag) {
  scope_stack().push_back({database, this, std::move(flag)});
}

CancellationScope::~CancellationScope() {
  // Strict nesting makes this entry the newest one; searching for it by scope keeps the
  // stack right even if that were ever broken.
  auto& stack = scope_stack();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (it->scope == this) {
      stack.erase(std::next(it).base());
      return;
    }
  }
}

ScopedCancellation scoped_cancellation(const void* database) {
  const auto& stack = scope_stack();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (it->database == database) return {true, it->flag};
  }
  return {};
}

std::size_t cancellation_scope_depth() {
  return scope_stack().size();
}

}  // namespace keldorn
