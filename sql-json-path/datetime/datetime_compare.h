// The order of two path datetimes: same kinds by their fields, a date against a
// timestamp as its midnight, and across zones through the session zone when the
// evaluation allows zone use (else the zone-usage error). Nullopt stands for an
// unknown pair (a time against a date, an unreadable text).
#pragma once

#include <compare>
#include <optional>

#include "sql-json-path/eval/eval_context.h"

namespace keldorn::json_path {

PathResult<std::optional<std::strong_ordering>> compare_datetimes(const EvalContext& ctx,
                                                                  const DatetimeValue& left,
                                                                  const DatetimeValue& right);

}  // namespace keldorn::json_path
