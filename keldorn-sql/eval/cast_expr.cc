#include "keldorn-sql/eval/cast_expr.h"

#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

SqlResult<Value> eval_cast(const Value&, DataType, const buffer::CancelFlag*) {
  return std::unexpected(not_available_yet("CAST", "expression evaluator"));
}

}  // namespace keldorn::sql
