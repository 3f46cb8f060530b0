#include "keldorn-sql/eval/eval_function.h"

#include <fmt/format.h>

#include <vector>

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

SqlResult<Value> eval_function(std::string_view name, std::span<const Expr> args,
                               const EvalCall& call) {
  std::vector<Value> values;
  values.reserve(args.size());
  for (const Expr& arg : args) {
    auto value = eval_expr(arg, call);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  return std::unexpected(
      not_available_yet(fmt::format("function {}", name), "scalar function library"));
}

}  // namespace keldorn::sql
