// The read scope of index upkeep: while it lives, the storage reads of SQL statements on
// this thread go to an unlimited budget of its own instead of the request's, because a
// region's full scan outgrows any request's engine budget. What the answer carries is
// still charged by the stages themselves. One thread; scopes nest.
#pragma once

#include <cstdint>
#include <limits>

#include "keldorn-sql/connection/connection.h"
#include "keldorn-txn/read_budget.h"

namespace keldorn::mem {

class UpkeepReadScope {
 public:
  UpkeepReadScope() {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    sql::Connection::push_read_budget_scope(txn::new_read_budget(kMax, kMax));
  }
  ~UpkeepReadScope() { (void)sql::Connection::pop_read_budget_scope(); }
  UpkeepReadScope(const UpkeepReadScope&) = delete;
  UpkeepReadScope& operator=(const UpkeepReadScope&) = delete;
};

}  // namespace keldorn::mem
