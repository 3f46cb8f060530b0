// What a caller of eval_expr hands in: the evaluation site (`EvalContext`: zone, row
// layout, row, parameters, cancellation flag and the ON CONFLICT and trigger
// pseudo-rows) and, per call, an optional provider of internal input slots. The
// evaluator only borrows: every span and pointer must outlive the evaluation.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/datetime/time_zone.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct EvalCall;

// Supplies values for InputRef slots it owns (correlated subqueries bind them to the
// row being evaluated, which `call` carries).
class SlotSource {
 public:
  virtual ~SlotSource() = default;
  // The slot's value or error; nullopt when the slot is not one this source supplies.
  virtual std::optional<SqlResult<Value>> slot_value(std::size_t slot,
                                                     const EvalCall& call) const = 0;
};

// Supplies the `excluded` row of INSERT ... ON CONFLICT DO UPDATE position by position.
class ExcludedSource {
 public:
  virtual ~ExcludedSource() = default;
  virtual SqlResult<Value> excluded_value(std::size_t position) const = 0;
};

struct EvalContext {
  // Present: the evaluation installs this zone's statement context (date/time and
  // JSON-path zones). Absent: the slots in force stay as they are.
  TimeZoneHandle session_zone;
  const ColumnMap* columns = &empty_column_map();
  std::span<const Value> row;
  // Values of $1, $2, ...; empty means the thread's statement parameters.
  std::span<const Value> params;
  const buffer::CancelFlag* cancel = nullptr;
  const ColumnMap* excluded_columns = nullptr;
  std::span<const Value> excluded_row;
  const ExcludedSource* excluded_source = nullptr;
  // NEW.x and OLD.x of a trigger's WHEN condition.
  const ColumnMap* trigger_columns = nullptr;
  std::optional<std::span<const Value>> old_row;
  std::optional<std::span<const Value>> new_row;
};

// One evaluation call: the site plus the optional slot provider.
struct EvalCall {
  const EvalContext& context;
  const SlotSource* slot_source = nullptr;
};

}  // namespace keldorn::sql
