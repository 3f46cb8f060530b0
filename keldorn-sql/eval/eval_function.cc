#include "keldorn-sql/eval/eval_function.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/functions/argument_collation.h"
#include "keldorn-sql/eval/functions/function_name.h"
#include "keldorn-sql/eval/functions/scalar_dispatch.h"

namespace keldorn::sql {

namespace {

// Calls with up to this many arguments keep their values on the stack.
constexpr std::size_t kInlineArguments = 6;

SqlResult<Value> dispatch(std::string_view name, std::span<const Expr> args,
                          std::span<const Value> values, const EvalCall& call,
                          const CallSiteMemo* memo) {
  const auto fn = find_scalar_function(name);
  if (!fn) return std::unexpected(SqlError::unsupported(fmt::format("scalar function: {}", name)));
  std::optional<Collation> collation;
  if (uses_argument_collation(*fn))
    collation = argument_list_collation(args, *call.context.columns);
  return run_scalar_function(*fn, FunctionArgs{name, values, call.context.cancel, memo}, collation);
}

}  // namespace

SqlResult<Value> eval_function(std::string_view name, std::span<const Expr> args,
                               const EvalCall& call, const CallSiteMemo* memo) {
  // Every argument is evaluated before the name is looked at, so an argument's error
  // wins over an unknown name or a wrong count.
  if (args.size() <= kInlineArguments) {
    std::array<Value, kInlineArguments> values;
    for (std::size_t i = 0; i < args.size(); ++i) {
      auto value = eval_expr(args[i], call);
      if (!value) return std::unexpected(std::move(value.error()));
      values[i] = std::move(*value);
    }
    return dispatch(name, args, std::span<const Value>(values.data(), args.size()), call, memo);
  }
  std::vector<Value> values;
  values.reserve(args.size());
  for (const Expr& arg : args) {
    auto value = eval_expr(arg, call);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  return dispatch(name, args, values, call, memo);
}

}  // namespace keldorn::sql
