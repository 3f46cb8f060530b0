// What the compiled INSERT fixes once per catalog generation: the general INSERT's
// facts (targets, column work, ON CONFLICT plan), the supplied values of a single
// VALUES row (literals coerced to their columns, parameters with their columns' types),
// the row template of an all-INTEGER table, the trivial row program where its shape
// allows one, and the flags through which the compiled statement tells its runner
// whether the run reads parameters or the statement's clock and zones. Only read after
// it is built; nothing in it survives a change of the catalog's generation.
#pragma once

#include <optional>
#include <vector>

#include "keldorn-sql/executor/write/prepared_insert.h"
#include "keldorn-sql/executor/write/trivial_insert_program.h"

namespace keldorn::sql {

struct InsertPlan {
  // The general INSERT's facts, its row template among them.
  PreparedInsert prepared;
  // One per supplied value of a single eligible VALUES row, in supply order.
  std::optional<std::vector<ValueSlot>> value_slots;
  std::optional<TrivialInsertProgram> trivial_program;
  std::size_t physical_width = 0;
  bool bind_subqueries = false;
  bool has_defaults = false;
  bool has_checks = false;
  bool single_integer_key = false;
  bool every_row_assigns_every_column = false;
  bool trivial = false;
  // The run reads neither the statement's clock and zones nor its parameters through
  // the thread's context.
  bool context_free = false;
  bool needs_parameters = true;
};

// The plan of `insert` against `catalog`, or none when the statement is better run the
// general way every time (a view, a source bound per run, a name that does not resolve:
// the general INSERT then gives its rows or its error).
std::optional<InsertPlan> compile_insert_plan(const Catalog& catalog, const InsertStmt& insert);

}  // namespace keldorn::sql
