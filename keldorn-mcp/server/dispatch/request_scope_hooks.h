// What a request puts in force on the worker thread while it runs: its cancellation
// flag for the database, then its read limits (what the engine may read, which the SQL
// connection charges too, and what a tool may return), sized from the frame limit. The
// stacks they go on belong to the database core, the memory layer and the SQL
// connection; the server reaches them only through this interface, so dispatch can be
// run and tested without an engine.
#pragma once

#include <cstdint>

#include "keldorn-buffer/cancel_flag.h"

namespace keldorn::mcp {

class RequestScopeHooks {
 public:
  virtual ~RequestScopeHooks() = default;

  // Pushed in this order and popped in the reverse one, also when handling throws.
  virtual void push_cancellation(const buffer::SharedCancelFlag& flag) = 0;
  virtual void push_read_limits(std::uint64_t max_frame_bytes) = 0;

  virtual void pop_read_limits() = 0;
  virtual void pop_cancellation() = 0;
};

// Pushes both on construction and pops them in reverse when it goes away, so an
// exception leaving the handler cannot leave a stack unbalanced.
class RequestScopeGuard {
 public:
  RequestScopeGuard(RequestScopeHooks& hooks, const buffer::SharedCancelFlag& flag,
                    std::uint64_t max_frame_bytes);
  ~RequestScopeGuard();
  RequestScopeGuard(const RequestScopeGuard&) = delete;
  RequestScopeGuard& operator=(const RequestScopeGuard&) = delete;

 private:
  RequestScopeHooks& hooks_;
};

}  // namespace keldorn::mcp
