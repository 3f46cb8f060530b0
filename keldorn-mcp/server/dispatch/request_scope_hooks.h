// What a request puts in force on the worker thread while it runs: its cancellation
// flag for the database, and two read budgets (what the engine may read, what a tool may
// return). The stacks they go on belong to the database core, the memory engine and the
// SQL connection; the server reaches them only through this interface, so dispatch can
// be run and tested without an engine.
#pragma once

#include <cstdint>

#include "keldorn-buffer/cancel_flag.h"

namespace keldorn::mcp {

struct ReadBudgetLimits {
  std::uint64_t total = 0;
  std::uint64_t per_item = 0;

  bool operator==(const ReadBudgetLimits&) const = default;
};

// The budgets for a frame limit F: S = max(F/2, 1); the engine may read max(16F, S)
// bytes (16F saturating) with S per item; a result holds S bytes, S per item.
struct ReadLimitScope {
  ReadBudgetLimits engine_reads;
  ReadBudgetLimits results;

  static ReadLimitScope for_frame_limit(std::uint64_t max_frame_bytes);
};

class RequestScopeHooks {
 public:
  virtual ~RequestScopeHooks() = default;

  // Pushed in this order and popped in the reverse one, also when handling throws.
  virtual void push_cancellation(const buffer::SharedCancelFlag& flag) = 0;
  virtual void push_engine_reads(const ReadBudgetLimits& limits) = 0;
  virtual void push_results(const ReadBudgetLimits& limits) = 0;
  // The SQL connection's entry charges the same budget as the engine-read entry pushed
  // just before, so both draw from one remaining count.
  virtual void push_sql_reads() = 0;

  virtual void pop_sql_reads() = 0;
  virtual void pop_results() = 0;
  virtual void pop_engine_reads() = 0;
  virtual void pop_cancellation() = 0;
};

// Pushes the four entries on construction and pops them in reverse when it goes away,
// so an exception leaving the handler cannot leave a stack unbalanced.
class RequestScopeGuard {
 public:
  RequestScopeGuard(RequestScopeHooks& hooks, const buffer::SharedCancelFlag& flag,
                    const ReadLimitScope& limits);
  ~RequestScopeGuard();
  RequestScopeGuard(const RequestScopeGuard&) = delete;
  RequestScopeGuard& operator=(const RequestScopeGuard&) = delete;

 private:
  RequestScopeHooks& hooks_;
};

}  // namespace keldorn::mcp
