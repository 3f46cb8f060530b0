// The compiled UPDATE. At compile time it decides whether its statement has a fast
// plan: a plain table (no view, no indexes, no CHECKs, no foreign keys either way, no
// triggers, no subqueries, no SET on the key) whose new rows can be built by patching
// the stored row's cells with the SET list's assignment programs. At run time it takes
// the cheapest way that applies: a single key by value (`key = literal` or `key = $n`,
// the one way that also serves RETURNING), an exact key lookup, an exact key range
// rewritten inside its leaf pages when every change keeps its cell's size, or the
// collected range or full walk, whose rows are all rewritten before the first is
// written. Everything else goes to the general UPDATE with the same statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/dml/compiled_statement.h"
#include "keldorn-sql/executor/dml/compiled_write_scratch.h"
#include "keldorn-sql/executor/helpers/assignment_program.h"
#include "keldorn-sql/executor/helpers/cell_rewrite.h"
#include "keldorn-sql/executor/helpers/key_source.h"
#include "keldorn-sql/executor/helpers/returning_plan.h"

namespace keldorn::sql {

// One SET item: its program, its value for general evaluation, and its target.
struct AssignmentPlan {
  AssignmentProgram program;
  Expr value;
  ColumnSchema target;
  std::size_t target_position = 0;
  std::size_t target_cell = 0;
};

struct UpdatePlan {
  std::vector<AssignmentPlan> assignments;  // in SET order
  std::vector<std::size_t> key_columns;
  ColumnMap column_map;
  std::vector<GeneratedColumnPlan> generated;
  std::vector<ColumnDependency> generated_dependencies;
  std::vector<ColumnDependency> set_dependencies;
  std::optional<ReturningPlan> returning;
  std::optional<KeyOperand> key;
  std::size_t key_column_count = 0;
  std::size_t column_count = 0;
  bool clock_free = false;
  bool key_is_integer = false;
  bool strict = false;
  // Every assignment is a program (kinds 1 to 8) on its own INTEGER column and the table
  // has no STORED generated column: a row whose targets hold INTEGERs is rewritten in
  // its cells' eight bytes, nothing decoded.
  bool integer_programs = false;
};

class CompiledUpdate final : public CompiledStatement {
 public:
  static std::shared_ptr<const CompiledUpdate> compile(const Catalog& catalog,
                                                       const UpdateStmt& update);
  SqlResult<ExecutionResult> execute(const Statement& statement, std::span<const Value> params,
                                     const CompiledRun& run) const override;
  bool is_clock_free() const override { return plan_ && plan_->clock_free; }
  bool has_fast_plan() const { return plan_.has_value(); }
  // The target named a view or a materialised view.
  bool is_view() const { return is_view_; }
  const UpdatePlan* plan() const { return plan_ ? &*plan_ : nullptr; }

 private:
  std::string table_;
  std::optional<UpdatePlan> plan_;
  bool is_view_ = false;
  bool has_subquery_ = false;
};

// No SET value, WHERE, column DEFAULT or generated expression of the table holds a
// subquery, a window function, or a call that is volatile or reads the session.
bool statement_is_clock_free(const UpdateStmt& update, const TableSchema& table);

// Parameter n of the running statement; ParameterCountMismatch (n, count) when absent.
SqlResult<Value> lookup_thread_parameter(std::uint64_t n);

// Every assignment keeps its cell's size on a row whose cells hold their columns' own
// types: a DEFAULT that is a literal of the column's type (or NULL on a nullable one),
// a nullable INTEGER target moved by a constant or by an INTEGER parameter, or a NOT
// NULL target of a fixed-width type.
bool assignments_fit_in_place(std::span<const AssignmentPlan> assignments);

// The row in `scratch.row` rewritten by the plan's assignments and generated columns;
// `values` must hold the key columns' values.
SqlResult<void> rewrite_row(const UpdatePlan& plan, const TableSchema& table,
                            CompiledWriteScratch& scratch, const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
