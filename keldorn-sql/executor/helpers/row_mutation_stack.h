// The row-by-row UPDATE or DELETE of one table with everything the change sets off: its
// row triggers, its NOT NULL and CHECK constraints and own foreign keys on new rows, the
// RESTRICT, NO ACTION, CASCADE, SET NULL and SET DEFAULT actions of every foreign key
// naming the table, the index entries, the AFTER STATEMENT triggers over the rows it
// changed, and the rows a RETURNING list reads. A cascade is an UPDATE or DELETE of the
// child table planned like the caller's statement (mutation_plan.h) and run through the
// same steps, to any depth: all pending work is one explicit stack of resumable entries
// on the heap, never the C++ stack, and the cancellation flag is polled at every entry.
// A target that a cascade or trigger removed first is skipped; one it changed gets its
// new version computed again from what it holds now. NO ACTION keys are left to the
// caller, judged once the whole statement has run, so rows the statement itself fixes
// pass. The first failure ends the mutation; what it wrote stays in the transaction,
// whose owner decides.
// Several operators call this entry point, implemented in row_mutation/row_mutation_stack.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "keldorn-sql/executor/helpers/mutation_plan.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/schema/fk_backing.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// A NO ACTION key a changed row's children still held: judged by
// apply_referential_actions once the whole statement has run.
struct DeferredReferenceCheck {
  ResolvedFkColumns referenced;          // the foreign key resolved against the parent
  std::vector<std::uint8_t> parent_key;  // the key bytes the changed row carried
  const TableSchema* child = nullptr;
  const ForeignKeySchema* fk = nullptr;
  const IndexDef* child_index = nullptr;  // the child's index on the key's columns
  Row parent_row;                         // the row as it was, for the key's comparison
};

// What the caller's own plan did.
struct MutationOutcome {
  std::vector<std::pair<Row, std::optional<Row>>> returned;
  std::uint64_t rows_changed = 0;
};

// Runs `plan` (built by prepare_mutation_plan, consumed) and every cascade it sets off.
// NO ACTION keys are appended to `deferred_checks`; `rebind`, when given, computes the
// row-reading SET values again for a row found changed.
SqlResult<MutationOutcome> run_row_mutation(txn::WriteTxn& txn, Catalog& catalog, MutationPlan plan,
                                            std::vector<DeferredReferenceCheck>& deferred_checks,
                                            SetRebindContext* rebind = nullptr);

// Each child row still holding a deferred key must find its parent again, or refer to
// itself.
SqlResult<void> apply_referential_actions(txn::WriteTxn& txn, Catalog& catalog,
                                          std::span<const DeferredReferenceCheck> checks);

// The caller's own statement over `targets`: its plan made, run through the stack, then
// the NO ACTION keys it left judged over the whole statement.
SqlResult<MutationOutcome> mutate_target_rows(txn::WriteTxn& txn, Catalog& catalog,
                                              const TableSchema& table, SetSource source,
                                              bool want_returning, std::vector<KeyedRow> targets);

// The referential actions of one row of `table` changed elsewhere (the DO UPDATE of an
// INSERT): `new_row` absent for a removal. NO ACTION keys are appended to
// `deferred_checks` for the caller's statement to judge once all its rows have run.
SqlResult<void> run_referential_actions(txn::WriteTxn& txn, Catalog& catalog,
                                        const TableSchema& table, std::span<const Value> old_row,
                                        const Row* new_row,
                                        std::vector<DeferredReferenceCheck>& deferred_checks);

// Something the row-by-row mutation must see: the table has foreign keys of its own (an
// UPDATE checks them) or some foreign key names it.
bool needs_foreign_key_work(const Catalog& catalog, const TableSchema& table, bool is_delete);

}  // namespace keldorn::sql
