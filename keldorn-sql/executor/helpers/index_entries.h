// Secondary-index entries of one table row: written for a row that is new, removed
// for a row that goes away. A UNIQUE entry without a NULL key part is looked up before
// it is written, so an entry of another row is never overwritten: the first such
// entry found stops the walk and is reported as a collision. Every write goes through
// the write transaction's table operations, which count it or poison the transaction.
// Several operators call this entry point, implemented in row_mutation/index_entries.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/row_postings.h"
#include "keldorn-sql/relation/expression_evaluator.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// What a caller that writes many rows of one table already has for each of them: the
// row's key as its table stores it, which the entries ending in the primary key reuse,
// and the tree of each of the table's indexes, in catalog order. Either may be empty.
struct IndexEntryHints {
  std::span<const std::uint8_t> stored_key;
  std::span<const std::string> trees;
};

// One entry written, so that a row whose writing stopped half-way can be taken back.
struct WrittenIndexEntry {
  std::size_t index = 0;
  std::vector<std::uint8_t> key;
};

// Writes the row's entry (its postings, for a GIN index) into every index it belongs
// to, in catalog order. Answers the
// position of the UNIQUE index whose key another row already holds (nothing of that
// index written), or none when every entry is written. `written`, when given, receives
// each written entry in order.
SqlResult<std::optional<std::size_t>> write_index_entries(
    txn::WriteTxn& txn, const TableSchema& table, std::span<const Value> row,
    std::span<const Value> key_values, const RowContext& context,
    std::vector<WrittenIndexEntry>* written, const IndexEntryHints& hints = {});

// The error of a collision at `index`: "duplicate primary key" when the index is the
// equality index of a collated primary key, else the UNIQUE violation naming it.
SqlError unique_collision_error(const TableSchema& table, std::size_t index);

// write_index_entries, a collision being the statement's failure.
SqlResult<void> insert_index_entries(txn::WriteTxn& txn, const TableSchema& table,
                                     std::span<const Value> row, std::span<const Value> key_values,
                                     const RowContext& context, const IndexEntryHints& hints = {});

// The tree of every index of `table`, in catalog order.
std::vector<std::string> index_trees(const TableSchema& table);

// Removes the row's entry from every index it belongs to.
SqlResult<void> delete_index_entries(txn::WriteTxn& txn, const TableSchema& table,
                                     std::span<const Value> row, std::span<const Value> key_values,
                                     const RowContext& context);

// Deletes the entries newest first, then the table's own key.
SqlResult<void> undo_partial_insert(txn::WriteTxn& txn, const TableSchema& table,
                                    std::span<const std::uint8_t> primary_key,
                                    std::span<const WrittenIndexEntry> written);

// An ANN index keeps no entry per row: its segments are built from the table's rows,
// and a change that makes them stale drops them instead.
bool is_ann_index(const IndexDef& index);

// A GIN or full-text index keeps one posting per term of the row's value instead of
// one entry.
bool is_posting_index(const IndexDef& index);

// The row's postings in a GIN or full-text index: none outside a partial index's
// predicate or for a NULL value. A value the term source refuses fails as the index
// build does.
SqlResult<std::vector<Posting>> inverted_row_postings(const TableSchema& table,
                                                      const IndexDef& index,
                                                      std::span<const Value> row,
                                                      std::span<const Value> key_values,
                                                      const RowContext& context);

}  // namespace keldorn::sql
