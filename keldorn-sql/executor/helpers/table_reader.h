// Where a statement's rows come from: a read snapshot, or a write transaction whose
// reads see its own changes. Operators read through it alike: key-ordered walks from a
// start key while the visitor answers true, single and batched gets, and a tree's
// entry count. Each walked entry is counted, read budget and cancellation are
// honoured (the flag before a tree is opened and at every entry), overflow values are
// read whole, and entries that count as absent are never shown. A visitor's own error
// is returned as it is. The few facilities only a committed snapshot has (the catalog's
// counts, inverted and ANN indexes) ask for the snapshot itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/sql_hooks.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// True to go on, false to end the walk with success.
using EntryVisitor = txn::FunctionRef<SqlResult<bool>(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> value)>;

// True to go on, false to end with success. The value is valid during the call.
using KeyedEntryVisitor = txn::FunctionRef<SqlResult<bool>(
    std::size_t index, std::optional<std::span<const std::uint8_t>> value)>;

class TableReader {
 public:
  // `cancel` is the statement's flag; none means the statement cannot be cancelled.
  TableReader(txn::ReadTxn& snapshot, const buffer::CancelFlag* cancel)
      : snapshot_(&snapshot), cancel_(cancel) {}
  TableReader(txn::WriteTxn& write, const buffer::CancelFlag* cancel)
      : write_(&write), cancel_(cancel) {}

  const buffer::CancelFlag* cancel() const { return cancel_; }
  // The snapshot read, or none inside a write transaction.
  txn::ReadTxn* snapshot() const { return snapshot_; }
  // The transaction a statement may change data in, or none on a read snapshot.
  txn::WriteTxn* write_transaction() const { return write_; }
  // The snapshot's read budget; none inside a write transaction.
  txn::ReadBudget* read_budget() const;

  // Every entry from the first whose key is not below `start_key` (empty: the first).
  SqlResult<void> scan_table_range(std::string_view tree, std::span<const std::uint8_t> start_key,
                                   EntryVisitor visitor) const;
  // Every entry of the table, from its first key.
  SqlResult<void> visit_table_rows(std::string_view tree, EntryVisitor visitor) const {
    return scan_table_range(tree, {}, visitor);
  }

  // The value stored under the key, or none.
  SqlResult<std::optional<std::vector<std::uint8_t>>> get(std::string_view tree,
                                                          std::span<const std::uint8_t> key) const;

  // get for a caller that only reads the bytes: an inline value is lent from its page,
  // valid while the snapshot lives or, inside a write transaction, until its next
  // change; anything else is read into `scratch` and valid until `scratch` changes.
  SqlResult<std::optional<std::span<const std::uint8_t>>> read(
      std::string_view tree, std::span<const std::uint8_t> key,
      std::vector<std::uint8_t>& scratch) const;

  // read of each key in turn, the flag read before each; on a snapshot the gets share
  // their descent, so keys in ascending order cost little more than one.
  SqlResult<void> read_many(std::string_view tree,
                            std::span<const std::span<const std::uint8_t>> keys,
                            KeyedEntryVisitor visitor) const;

  // The number of entries the tree holds.
  SqlResult<std::uint64_t> entry_count(std::string_view tree) const;

 private:
  txn::ReadTxn* snapshot_ = nullptr;
  txn::WriteTxn* write_ = nullptr;
  const buffer::CancelFlag* cancel_ = nullptr;
};

}  // namespace keldorn::sql
