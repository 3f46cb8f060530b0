/*
 * Moves transactions in and out of the slot so that each has one owner and a write transaction is
 * explicitly dropped if it is not taken out. The free functions turn a transaction's state into an
 * error and record the failure that poisons it.
 */
#include "keldorn-sql/connection/transaction_slot.h"

#include <utility>

namespace keldorn::sql {

TransactionSlot& TransactionSlot::operator=(TransactionSlot&& other) noexcept {
  if (this != &other) {
    clear();
    if (other.write_) write_.emplace(std::move(*other.write_));
    // A moved-from optional still holds a value, so without the reset the other slot would look
    // occupied and drop a transaction it no longer owns.
    other.write_.reset();
    read_ = std::move(other.read_);
  }
  return *this;
}

TransactionSlot TransactionSlot::write(txn::WriteTxn txn) {
  TransactionSlot slot;
  slot.write_.emplace(std::move(txn));
  return slot;
}

TransactionSlot TransactionSlot::read(std::unique_ptr<txn::ReadTxn> txn) {
  TransactionSlot slot;
  slot.read_ = std::move(txn);
  return slot;
}

void TransactionSlot::hold(txn::WriteTxn&& txn) {
  clear();
  write_.emplace(std::move(txn));
}

void TransactionSlot::hold(std::unique_ptr<txn::ReadTxn> txn) {
  clear();
  read_ = std::move(txn);
}

void TransactionSlot::clear() {
  if (write_) {
    txn::drop_write_txn(std::move(*write_));
    write_.reset();
  }
  read_.reset();
}

std::optional<txn::WriteTxn> TransactionSlot::take_write() {
  std::optional<txn::WriteTxn> out;
  if (write_) {
    out.emplace(std::move(*write_));
    write_.reset();
  }
  // A held snapshot is released too, so the slot ends up empty even when there was no write
  // transaction to return.
  read_.reset();
  return out;
}

std::optional<StorageError> failure_state_error(const txn::WriteTxn& txn) {
  switch (txn.state) {
    case txn::kTxnCancelled:
      return StorageError::interrupted();
    case txn::kTxnIdExhaustedState:
      return StorageError::txn_id_exhausted();
    case txn::kTxnFailed:
      return StorageError::transaction_failed();
    default:
      return std::nullopt;
  }
}

bool is_interrupted(const SqlError& error) {
  const StorageError* inner = error.storage_error();
  return inner != nullptr && inner->kind() == StorageErrorKind::Interrupted;
}

void note_failed_change(txn::WriteTxn& txn, std::uint64_t changes_before, const SqlError& error) {
  // An unmoved change count means the failure left nothing behind. The live check keeps the first
  // failure's state from being overwritten by a later one.
  if (txn.change_count != changes_before && txn.state == txn::kTxnLive) {
    txn.state = is_interrupted(error) ? txn::kTxnCancelled : txn::kTxnFailed;
  }
}

std::unique_ptr<txn::ReadTxn> open_snapshot(Database& database) {
  return std::unique_ptr<txn::ReadTxn>(new txn::ReadTxn(database.begin_read()));
}

}  // namespace keldorn::sql
