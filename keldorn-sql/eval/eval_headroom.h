// The stack-headroom step of every recursive walk of the evaluator. When the stack runs
// low the platform continues the walk on a helper thread; the statement slots are
// thread-local, so they are carried over to the helper and back (the RANDOM state may
// have advanced there), and a deep evaluation sees exactly what a shallow one sees.
#pragma once

#include <type_traits>
#include <utility>

#include "keldorn-sql/eval/statement_context.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {

template <typename F>
decltype(auto) with_eval_headroom(F&& f) {
  using Result = std::invoke_result_t<F&>;
  if (!platform::stack_is_low()) return static_cast<Result>(f());
  StatementSlots carried = capture_statement_slots();
  Result result = platform::with_stack_headroom([&]() -> Result {
    CarriedStatementSlots installed(carried);
    return f();
  });
  detail::thread_statement_slots() = std::move(carried);
  return result;
}

}  // namespace keldorn::sql
