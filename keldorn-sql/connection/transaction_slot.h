// The transaction a connection's statements run in: none, its write transaction or a
// read snapshot. Putting a transaction into an occupied slot first ends the one there
// (a write transaction is dropped, which rolls it back; a snapshot is released).
#pragma once

#include <memory>
#include <optional>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/write_txn.h"
#include "keldorn/database.h"

namespace keldorn::sql {

class TransactionSlot {
 public:
  TransactionSlot() = default;
  TransactionSlot(TransactionSlot&& other) noexcept { *this = std::move(other); }
  TransactionSlot& operator=(TransactionSlot&& other) noexcept;
  ~TransactionSlot() { clear(); }

  static TransactionSlot write(txn::WriteTxn txn);
  static TransactionSlot read(std::unique_ptr<txn::ReadTxn> txn);
  // Puts the transaction in place, ending whatever the slot held.
  void hold(txn::WriteTxn&& txn);
  void hold(std::unique_ptr<txn::ReadTxn> txn);

  bool empty() const { return !write_ && !read_; }
  txn::WriteTxn* write_txn() { return write_ ? &*write_ : nullptr; }
  txn::ReadTxn* read_txn() { return read_.get(); }

  // Ends whatever the slot holds without committing.
  void clear();
  // Takes the content out, leaving the slot empty.
  TransactionSlot take() { return std::move(*this); }
  // The write transaction, moved out; the slot is left empty.
  std::optional<txn::WriteTxn> take_write();

 private:
  std::optional<txn::WriteTxn> write_;
  std::unique_ptr<txn::ReadTxn> read_;
};

// The storage error a poisoned write transaction answers with, or none while it is live.
std::optional<StorageError> failure_state_error(const txn::WriteTxn& txn);

// A failed change that had already touched a live transaction poisons it: cancelled for
// the cancellation error, failed for any other.
void note_failed_change(txn::WriteTxn& txn, std::uint64_t changes_before, const SqlError& error);

bool is_interrupted(const SqlError& error);

// A snapshot of the latest commit with the calling thread's cancellation flag in force.
std::unique_ptr<txn::ReadTxn> open_snapshot(Database& database);

}  // namespace keldorn::sql
