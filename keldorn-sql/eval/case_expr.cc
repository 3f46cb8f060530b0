#include "keldorn-sql/eval/case_expr.h"

#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

SqlResult<Value> eval_case(const Expr::Case&, const EvalCall&) {
  return std::unexpected(not_available_yet("CASE", "expression evaluator"));
}

}  // namespace keldorn::sql
