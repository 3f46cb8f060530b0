// Writes a caller holds back from the trees of the write transaction and hands over
// later in one ordered batch, so that many scattered inserts reach a tree in key order.
// The transaction asks for a tree's held writes before any operation on that tree
// (open_table_record), and for all of them before a savepoint is taken and at commit:
// no read, count, delete or record of the transaction ever sees a tree without them.
// A savepoint takes them first, so whatever is held at a rollback to it came after it
// and is discarded with the rollback; the end of the transaction drops them.
//
// Handing writes over changes pages but not change_count: they were counted when they
// were held. A failed hand-over keeps the writes held (each write replaces its key, so
// handing them over again gives the same tree) unless it had poisoned the transaction.
//
// A database has one write transaction at a time, so the held writes are kept beside
// it by its manager and transaction id rather than inside it; the lookup costs one
// atomic load while no transaction holds any. The writes themselves are used only by
// the thread that owns the transaction.
#pragma once

#include <memory>
#include <string_view>

#include "keldorn-base/storage_error.h"

namespace keldorn::txn {

struct WriteTxn;

class HeldWrites {
 public:
  virtual ~HeldWrites() = default;
  // Whether writes to `table` are held; false while they are being handed over.
  virtual bool holds(std::string_view table) const = 0;
  // Writes the held writes of `table` into it through the transaction's operations.
  virtual StorageResult<void> write_table(WriteTxn& txn, std::string_view table) = 0;
  // write_table for every table with held writes.
  virtual StorageResult<void> write_all(WriteTxn& txn) = 0;
  virtual void discard() = 0;
};

// The transaction's held writes, or null before it was given any.
HeldWrites* held_writes(const WriteTxn& txn);
// Gives the transaction the held writes it keeps until it ends; answers them.
HeldWrites& keep_held_writes(const WriteTxn& txn, std::unique_ptr<HeldWrites> writes);

// The held writes of `table`, if any, written into it.
StorageResult<void> write_held(WriteTxn& txn, std::string_view table);
// Every held write, written.
StorageResult<void> write_all_held(WriteTxn& txn);
// Every held write, dropped unwritten.
void discard_held(const WriteTxn& txn);
// The end of the transaction: its held writes go.
void release_held(const WriteTxn& txn);

}  // namespace keldorn::txn
