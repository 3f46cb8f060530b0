// DO UPDATE applied to the stored row an inserted row collides with. Inside the SET
// values and the WHERE, bare and table-qualified names read the stored row and
// `excluded.x` the proposed one; every SET value sees the stored row as it was.
//
// The general way decodes the stored row, computes the new version with its generated
// columns and hands both to the row replacement, which checks the constraints and
// keeps the indexes. The in-place way rewrites the stored bytes under their key in one
// read-modify-write; with a counter list it patches only the counted cells.
// Several operators call this entry point, implemented in write/conflict_update.cc.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/conflict_plan.h"
#include "keldorn-sql/executor/helpers/proposed_row.h"
#include "keldorn-sql/executor/helpers/returning_rows.h"
#include "keldorn-sql/executor/helpers/row_mutation_stack.h"
#include "keldorn-sql/executor/helpers/triggered_write.h"
#include "keldorn-sql/relation/expression_evaluator.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

enum class ConflictOutcome : std::uint8_t { Inserted, Skipped, Updated };

// What every row of one ON CONFLICT statement shares.
struct DoUpdateState {
  txn::WriteTxn& txn;
  Catalog& catalog;
  const TableSchema& table;
  const ColumnMap& columns;
  const ConflictPlan& plan;
  RowContext context;
  std::vector<std::uint8_t>& conflict_bytes;
  // Present: each stored row DO UPDATE changes is kept there with its new version, and
  // the in-place way, which never decodes the row, is closed.
  ChangedRows* changed = nullptr;
  // The table's UPDATE triggers for the SET columns, fired around each row DO UPDATE
  // changes as around an UPDATE's; none for a DO NOTHING plan.
  TriggeredWrite* update_triggers = nullptr;
  // The NO ACTION keys the changed rows' children still held, judged once the INSERT
  // has run all its rows.
  std::vector<DeferredReferenceCheck>* parent_checks = nullptr;

  // Some enabled UPDATE trigger of the table would see a changed row: the stored row is
  // then decoded and changed on the general way.
  bool has_update_triggers() const {
    return update_triggers != nullptr && update_triggers->active();
  }
};

// The stored row under `stored_key` updated from the proposed row: Skipped when the
// WHERE does not hold, else Updated. InvalidValue "primary row missing for DO UPDATE
// target" when the key holds no row.
SqlResult<ConflictOutcome> update_conflicting_row(const DoUpdateState& state,
                                                  std::span<const std::uint8_t> stored_key,
                                                  std::span<const Value> proposed);

// One read-modify-write of the row's key: Inserted (the key was absent), Skipped (the
// WHERE did not hold) or Updated.
SqlResult<ConflictOutcome> update_in_place(const DoUpdateState& state,
                                           std::span<const std::uint8_t> key,
                                           ProposedRow& proposed);

// Records that the table changed other than by appending rows.
void mark_table_rewritten(Catalog& catalog, const std::string& table);

}  // namespace keldorn::sql
