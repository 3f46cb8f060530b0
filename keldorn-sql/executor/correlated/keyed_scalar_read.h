// A correlated scalar subquery that reads one row of a table by its whole primary key,
// `SELECT <columns of t> FROM t WHERE t.key = <expression over the outer row>`, planned
// once per statement as a point read: each outer row only evaluates the key expression
// over its own values (an outer column plus, minus or times an INTEGER literal without
// the evaluator) and reads that one entry. A key value the read cannot address
// (text, whose comparison depends on collations, or one the key type refuses) leaves the
// row to the general binding.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/executor/correlated/correlation_scope.h"
#include "keldorn-sql/executor/helpers/assignment_program.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/point_lookup.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

class KeyedScalarRead {
 public:
  // None for any other shape of `node` (the slot's subquery-bearing node).
  static std::shared_ptr<const KeyedScalarRead> prepare(const Catalog& catalog,
                                                        const CteScope* ctes,
                                                        const CorrelationScope& scope,
                                                        const Expr& node);

  // The subquery's value for the outer row in `context`, or none when the row's key
  // value is left to the general binding.
  SqlResult<std::optional<Value>> value(const TableReader& from, const EvalContext& context) const;

  // A key of one outer column, alone (kind 0) or in an INTEGER fast form, computed
  // without the evaluator while its input is an INTEGER.
  struct FastKey {
    std::size_t input = 0;
    AssignmentProgram program;
  };

 private:
  SqlResult<Value> key_value(const EvalContext& context) const;

  PointLookup lookup_;
  // The key expression, its outer references read from the outer row by position.
  Expr key_;
  std::optional<FastKey> fast_key_;
};

}  // namespace keldorn::sql
