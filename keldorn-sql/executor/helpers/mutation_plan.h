// One UPDATE or DELETE of one table made ready for the row-by-row work stack
// (row_mutation_stack.h): every target row with its old values and, for an UPDATE, its
// new values, computed in one pass over the rows as the statement found them before the
// first write, and the facts about the table that decide how much work each row sets
// off. Building the plan drops the table's persisted ANN segments and fires its BEFORE
// STATEMENT triggers, whose transition tables then hold every target; a failure before
// or during either leaves their effects in the transaction and the statement failing.
// Several operators call this entry point, implemented in row_mutation/mutation_plan.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "keldorn-sql/executor/helpers/target_rows.h"
#include "keldorn-sql/executor/helpers/trigger_firing.h"
#include "keldorn-sql/executor/helpers/update_assignments.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// The values of an UPDATE's SET items that read the row through subqueries, computed
// again for one row: `values` (cleared first) gets one value per such item, in SET
// order, as apply_set_list takes them.
class SetRebindContext {
 public:
  virtual ~SetRebindContext() = default;
  virtual SqlResult<void> rebind_set_list(std::span<const Value> row, Row& values) = 0;
};

// Where the new values of a plan's rows come from, which also decides what happens to a
// row found changed by the time the work stack reaches it.
struct SetSource {
  struct None {};  // DELETE
  // A SET list applied again to any row; the plan owns its copy, which `sets` reads.
  struct Assignments {
    std::vector<std::pair<std::string, Expr>> list;
    std::vector<ResolvedSet> sets;
  };
  // A SET list whose subqueries read the row: its values for a row come from the
  // binding. `sets` borrows the statement's expressions.
  struct CorrelatedAssignments {
    std::vector<ResolvedSet> sets;
    SetRebindContext* binding = nullptr;  // the caller's, while the plan is built
  };
  // The DO UPDATE arm of INSERT ... ON CONFLICT, whose row is the INSERT's to change.
  struct ConflictUpdate {};

  std::variant<None, Assignments, CorrelatedAssignments, ConflictUpdate> kind;

  bool is_delete() const { return std::holds_alternative<None>(kind); }
  // The resolved SET list; empty for a DELETE.
  std::span<const ResolvedSet> sets() const;
};

// The SET list resolved against `table` into a source that owns a copy of it.
SqlResult<SetSource> assignments_source(const TableSchema& table,
                                        std::vector<std::pair<std::string, Expr>> list);

// One row to change.
struct TargetRow {
  std::vector<std::uint8_t> key;  // as stored in the table's tree
  Row old_row;                    // full width, in column order
  std::optional<Row> new_row;     // UPDATE
};

struct MutationPlan {
  // The SET list's target names as written; empty for a DELETE.
  std::vector<std::string> set_columns;
  // With statement triggers: one OLD (and for an UPDATE one NEW) row per target.
  std::vector<Row> old_transition_rows;
  std::vector<Row> new_transition_rows;
  // Old and new version of each changed row, when RETURNING asks for them.
  std::vector<std::pair<Row, std::optional<Row>>> returned;
  SetSource set_source;
  const TableSchema* table = nullptr;
  // Taken front to back; `next_target` is the first not taken.
  std::vector<TargetRow> targets;
  std::size_t next_target = 0;
  std::uint64_t rows_changed = 0;
  // Something may change a target before the stack reaches it: re-read each first.
  bool recheck_rows = false;
  bool is_referenced = false;       // some foreign key names the table
  bool has_event_triggers = false;  // an enabled BEFORE or AFTER trigger for the event
  bool want_returning = false;
  bool has_statement_triggers = false;  // an enabled FOR EACH STATEMENT one
  bool outermost = false;               // the caller's own statement, not a cascade

  bool is_delete() const { return set_source.is_delete(); }
  // The trigger event of the plan, its columns borrowed from `set_columns`.
  TriggerChange trigger_change() const;
};

// The plan over `rows` (consumed in every case). A CorrelatedAssignments source's
// binding is used for every row here and not kept.
SqlResult<MutationPlan> prepare_mutation_plan(txn::WriteTxn& txn, Catalog& catalog,
                                              const TableSchema& table, SetSource set_input,
                                              bool want_returning, std::vector<KeyedRow> rows,
                                              bool outermost);

// Whether an enabled row trigger of the timing fires for the event.
bool has_matching_row_triggers(const Catalog& catalog, const TableSchema& table,
                               TriggerTiming timing, const TriggerChange& change);

}  // namespace keldorn::sql
