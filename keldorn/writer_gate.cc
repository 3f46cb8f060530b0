/*
 * Claims the writer flag first, then checks for a required reopen and takes the next id. Success
 * leaves the flag set for the caller; a later refusal clears it again, or no writer could ever
 * enter.
 */
#include "keldorn/writer_gate.h"

namespace keldorn {

namespace {
constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;
}

StorageResult<std::uint64_t> WriterGate::enter() {
  bool expected = false;
  if (!writer_active.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    return std::unexpected(StorageError::write_transaction_active());
  }
  if (reopen_required.load(std::memory_order_acquire)) {
    writer_active.store(false, std::memory_order_release);
    return std::unexpected(StorageError::reopen_required());
  }
  // A failed exchange reloads id, so the exhaustion check is repeated on the fresh value.
  std::uint64_t id = next_txn_id.load(std::memory_order_acquire);
  do {
    if ((id & kTopBit) != 0) {
      writer_active.store(false, std::memory_order_release);
      return std::unexpected(StorageError::txn_id_exhausted());
    }
  } while (!next_txn_id.compare_exchange_weak(id, id + 1, std::memory_order_acq_rel));
  return id;
}

}  // namespace keldorn
