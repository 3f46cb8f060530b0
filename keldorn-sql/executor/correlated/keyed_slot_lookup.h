// A correlated scalar subquery, [NOT] EXISTS or [NOT] IN of a WHERE judged on every row
// in order, answered from one keyed read of its inner table (the decorrelated lookups,
// built at the subquery's first evaluation) instead of one run per distinct outer row,
// with the answers and failures the run per row gives: a plain scalar subquery fails
// with "more than one row" only at a row whose key finds two inner rows, and an IN's
// left operand is evaluated at every row. A row whose key or IN value is of a kind
// whose comparison may cast or fail (date/time, JSON, arrays, ...), and an aggregate's
// row that finds two groups, is left to the run per row. Only shapes whose run per row
// evaluates nothing the keyed read does not are taken: a simple subquery of one table
// no index serves on its keys, tied by `inner column = outer column` keys alone, no
// volatile call (an EXISTS selecting literals; an IN selecting one inner column, its
// left operand neither volatile nor holding a subquery). The keyed read evaluates the
// inner-only conjuncts and the value on every inner row, a superset of what any row's
// run evaluates, so a read that fails is dropped and every row goes to the run per
// row, which meets the failure, if at all, at the row it belongs to.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/executor/correlated/correlation_keys.h"
#include "keldorn-sql/executor/correlated/decorrelated_lookups.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

class KeyedSlotLookup {
 public:
  // None for a node of any other shape, or when its keyed read failed; fails only when
  // the statement was cancelled.
  static SqlResult<std::shared_ptr<const KeyedSlotLookup>> build(const LookupContext& ctx,
                                                                 const CteScope& ctes,
                                                                 const OuterSource& outer,
                                                                 const Expr& node);

  // The node's value for the outer row of `call` (whole, in the outer table's column
  // order), or none when the row is left to the run per row. An IN's left operand is
  // evaluated first, as the run per row evaluates it, after its subquery.
  SqlResult<std::optional<Value>> value(const EvalCall& call) const;

 private:
  struct Exists {
    ExistsLookup lookup;
    bool negated = false;
  };

  struct In {
    InLookup lookup;
    Expr left;
    bool negated = false;
  };

  std::variant<ScalarLookup, Exists, In> lookup_;
  std::vector<std::size_t> key_positions_;  // outer positions, in key order
};

}  // namespace keldorn::sql
