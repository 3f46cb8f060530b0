// The postings of a write transaction's new rows, held per inverted index tree and
// handed to the tree in key order, so a run of row writes reaches it as one ordered
// pass instead of a descent to a scattered leaf per posting. The transaction asks for
// a tree's postings before any other operation on that tree, before a savepoint and at
// commit (keldorn-txn/held_writes.h), so a read, a delete or an undo of the same
// transaction finds them in the tree; a rollback to a savepoint discards them. Once the
// held postings take kHeldPostingBytes, they are all written at once.
//
// A posting is checked as table_insert checks it when it is held (a live transaction,
// an existing tree, the key size; positions never come near the value limit), so a row
// that cannot be written fails as it is written, leaving none of its postings held. A
// hand-over that fails poisons the transaction, since part of the run may be in the tree.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/executor/helpers/compiled_index.h"
#include "keldorn-sql/executor/helpers/index_entries.h"
#include "keldorn-sql/executor/helpers/index_terms.h"
#include "keldorn-sql/executor/helpers/posting_run.h"
#include "keldorn-sql/fts/text_search_config.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"
#include "keldorn-txn/held_writes.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// Some five million postings at a few bytes each: every pass writes into leaves an earlier
// pass filled, splitting them, so fewer, larger passes write fewer pages.
inline constexpr std::size_t kHeldPostingBytes = std::size_t{32} << 20;

class HeldPostings final : public txn::HeldWrites {
 public:
  // The transaction's held postings, made on first use.
  static HeldPostings& of(txn::WriteTxn& txn);

  // Holds the postings of one row for `tree`, the tree of the table's index at
  // `index`; `written`, when given, receives each of them. `stored_key`, when given, is
  // the row's key as its table stores it, which is the postings' row key.
  SqlResult<void> hold_row(txn::WriteTxn& txn, std::string_view tree, std::size_t index,
                           const InvertedTarget& target, std::span<const Value> row,
                           std::span<const Value> primary_key,
                           std::span<const std::uint8_t> stored_key,
                           const buffer::CancelFlag* cancel,
                           std::vector<WrittenIndexEntry>* written);

  bool holds(std::string_view table) const override;
  StorageResult<void> write_table(txn::WriteTxn& txn, std::string_view table) override;
  StorageResult<void> write_all(txn::WriteTxn& txn) override;
  void discard() override;

 private:
  struct Held {
    std::string tree;
    PostingRun run;
    bool writing = false;
  };

  Held* find(std::string_view tree);
  // A TEXT value's postings for an fts index, added to `run` as its words come.
  SqlResult<void> hold_text(PostingRun& run, TextSearchConfig config, std::string_view text,
                            const buffer::CancelFlag* cancel);
  // Counts the row's `added` postings as changes and writes every held posting once they
  // take kHeldPostingBytes.
  SqlResult<void> count_and_bound(txn::WriteTxn& txn, std::size_t added);
  StorageResult<void> write(txn::WriteTxn& txn, Held& held);

  // A transaction writes few inverted indexes: a list is searched faster than a map.
  std::vector<Held> held_;
  std::vector<std::uint8_t> row_key_;
  // The transaction's last short document and its GIN keys, gone with the transaction.
  KeptGinKeys gin_keys_;
};

}  // namespace keldorn::sql
