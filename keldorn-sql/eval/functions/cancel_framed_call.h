// One family call between two reads of the evaluation's cancellation flag: a flag set at
// entry stops the call before any argument is read, and a flag set while the result was
// built drops that result for the interrupted error. The call gets a poll to check the
// flag inside long loops. Stateless; any thread may call it.
#pragma once

#include "keldorn-sql/eval/functions/function_args.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

template <typename Compute>
SqlResult<Value> cancel_framed_call(const FunctionArgs& args, Compute compute) {
  if (buffer::is_cancelled(args.cancel)) return std::unexpected(interrupted_error());
  CancellationPoll poll(args.cancel);
  auto result = compute(poll);
  if (!result) return result;
  if (buffer::is_cancelled(args.cancel)) return std::unexpected(interrupted_error());
  return result;
}

}  // namespace keldorn::sql
