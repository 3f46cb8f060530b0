#include "keldorn-sql/eval/like_match.h"

#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

SqlResult<Value> eval_like(const Value&, const Value&, const Value*, bool) {
  return std::unexpected(not_available_yet("LIKE", "expression evaluator"));
}

}  // namespace keldorn::sql
