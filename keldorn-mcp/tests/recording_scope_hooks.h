// Scope hooks for tests: records every push and pop, keeps the innermost flag so a test
// tool can poll it, and tracks the depth so a test can see the stacks come back level.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "keldorn-mcp/server/dispatch/request_scope_hooks.h"

namespace keldorn::mcp {

class RecordingScopeHooks : public RequestScopeHooks {
 public:
  void push_cancellation(const buffer::SharedCancelFlag& flag) override {
    flags.push_back(flag);
    events.push_back("push cancellation");
  }
  void push_read_limits(std::uint64_t max_frame_bytes) override {
    ++open_;
    events.push_back(fmt::format("push read limits {}", max_frame_bytes));
  }
  void pop_read_limits() override {
    --open_;
    events.push_back("pop read limits");
  }
  void pop_cancellation() override {
    flags.pop_back();
    events.push_back("pop cancellation");
  }

  int depth() const { return open_ + static_cast<int>(flags.size()); }

  std::vector<std::string> events;
  std::vector<buffer::SharedCancelFlag> flags;

 private:
  int open_ = 0;
};

}  // namespace keldorn::mcp
