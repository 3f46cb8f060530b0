// The row-by-row UPDATE or DELETE of one table with everything the change sets off: its
// row triggers, the table's own foreign keys on new rows, the RESTRICT, NO ACTION,
// CASCADE, SET NULL and SET DEFAULT actions of every foreign key naming the table, the
// index entries, and the rows a RETURNING list reads. A cascade is an UPDATE or DELETE of
// the child table through the same steps, to any depth: all pending work is one explicit
// stack of resumable entries on the heap, never the C++ stack, and the cancellation flag
// is polled at every entry. NO ACTION keys are judged once the whole statement has run,
// so rows the statement itself fixes pass. The first failure ends the mutation; what it
// wrote stays in the transaction, whose owner decides.
// Several operators call this entry point, implemented in row_mutation/row_mutation_stack.cc.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "keldorn-sql/executor/helpers/returning_rows.h"
#include "keldorn-sql/executor/helpers/target_rows.h"
#include "keldorn-sql/executor/helpers/triggered_write.h"
#include "keldorn-sql/executor/helpers/update_assignments.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// One statement's rows to change, in the order it found them.
struct MutationPlan {
  const TableSchema* table = nullptr;
  bool is_delete = true;
  std::vector<KeyedRow> targets;
  // UPDATE: the SET list resolved against the table, its values borrowed from the
  // statement.
  std::vector<ResolvedSet> sets;
  // UPDATE: per target, the values of its per-row sets (set_row_values.h), computed
  // before the first change; empty when no set is per row.
  std::vector<Row> row_values;
  // The statement's triggers, whose statement-level ones the caller fires around the
  // mutation; null fires none.
  TriggeredWrite* triggers = nullptr;
  ChangedRows* returning = nullptr;
};

// The rows the plan changed (rows a cascade or trigger removed first are not counted).
SqlResult<std::uint64_t> run_row_mutation(txn::WriteTxn& txn, Catalog& catalog, MutationPlan plan);

// The referential actions of one row of `table` changed elsewhere (the DO UPDATE of an
// INSERT): `new_row` absent for a removal.
SqlResult<void> run_referential_actions(txn::WriteTxn& txn, Catalog& catalog,
                                        const TableSchema& table, std::span<const Value> old_row,
                                        const Row* new_row);

// Something the row-by-row mutation must see: the table has foreign keys of its own (an
// UPDATE checks them) or some foreign key names it.
bool needs_foreign_key_work(const Catalog& catalog, const TableSchema& table, bool is_delete);

}  // namespace keldorn::sql
