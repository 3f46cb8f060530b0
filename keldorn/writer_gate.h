// The gate that admits a single writer without a lock: one atomic flag lets the first
// caller in and turns every other away at once (a second writer never waits), a
// database whose last commit's durability is unknown admits no writer at all, and the
// transaction id is drawn by compare-and-swap. A refused caller leaves the flag as it
// found it. The flag stays set for the admitted writer's whole life; its commit or
// rollback clears it.
#pragma once

#include <atomic>
#include <cstdint>

#include "keldorn/storage_error.h"

namespace keldorn {

struct WriterGate {
  std::atomic<bool>& writer_active;
  const std::atomic<bool>& reopen_required;
  // Ids are handed out before the increment; a value with the top bit set is spent.
  std::atomic<std::uint64_t>& next_txn_id;

  // The admitted writer's transaction id, or WriteTransactionActive, ReopenRequired or
  // TxnIdExhausted.
  StorageResult<std::uint64_t> enter();
};

}  // namespace keldorn
