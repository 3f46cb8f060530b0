// Counts the entries a walk of the write transaction steps over and, when the walk
// ends by whatever way, adds the count to the manager's read total and to the read
// scopes the calling thread had open for the manager when the walk began.
#pragma once

#include <cstdint>
#include <utility>

#include "keldorn-txn/read_scope.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::txn {

class VisitTally {
 public:
  explicit VisitTally(TxnManager& manager)
      : tally_{scoped_read_counters(manager.manager_id), &manager.reads_total, 0} {}
  VisitTally(const VisitTally&) = delete;
  VisitTally& operator=(const VisitTally&) = delete;
  ~VisitTally() { tally_read(std::move(tally_)); }

  void count() { ++tally_.count; }
  std::uint64_t visits() const { return tally_.count; }

 private:
  ReadTally tally_;
};

}  // namespace keldorn::txn
