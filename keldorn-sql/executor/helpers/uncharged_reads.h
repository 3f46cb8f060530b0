// The read scope of upkeep on a snapshot: while it lives the snapshot carries no read
// budget, so reading a whole table for something kept past the statement (an ANN index,
// a join table, a set operation's arm rows) is not charged to the statement's budget,
// which bounds what one answer carries. The budget comes back on every path.
#pragma once

#include <utility>

#include "keldorn-txn/read_txn.h"

namespace keldorn::sql {

class UnchargedReads {
 public:
  explicit UnchargedReads(txn::ReadTxn& snapshot)
      : snapshot_(snapshot), saved_(snapshot.read_budget()) {
    snapshot_.set_read_budget(nullptr);
  }
  ~UnchargedReads() { snapshot_.set_read_budget(std::move(saved_)); }
  UnchargedReads(const UnchargedReads&) = delete;
  UnchargedReads& operator=(const UnchargedReads&) = delete;

 private:
  txn::ReadTxn& snapshot_;
  txn::ReadBudgetHandle saved_;
};

}  // namespace keldorn::sql
