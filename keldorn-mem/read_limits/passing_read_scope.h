// The storage read scope of rows that a stage reads and destroys before it ends (a
// sealed recall window's edge and key reads, say): while it lives, the SQL statements of
// this thread read under a budget of their own holding what the engine budget in force
// still has, with its per-item limit, and nothing is taken off the engine budget. A read
// is so refused only when it alone would not fit in what the request has left. Without an
// engine budget it changes nothing. One thread; scopes nest.
#pragma once

#include "keldorn-txn/read_budget.h"

namespace keldorn::mem {

class PassingReadScope {
 public:
  PassingReadScope();
  ~PassingReadScope();
  PassingReadScope(const PassingReadScope&) = delete;
  PassingReadScope& operator=(const PassingReadScope&) = delete;

 private:
  bool pushed_ = false;
};

}  // namespace keldorn::mem
