// The per-thread statement context around one statement: the session zone for the
// date/time functions, the statement's start and the transaction's clock, the JSON
// path zone with the transaction's local date, and the parameters. Each slot is put
// back when the statement ends, on every path, so a statement run from inside another
// leaves the outer one's context in place.
#include "keldorn-sql/eval/statement_context.h"

#include "keldorn-sql/connection/connection.h"
#include "platform/system.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> Connection::with_statement_context(std::int64_t statement_clock,
                                                              std::int64_t transaction_clock,
                                                              std::span<const Value> params,
                                                              const Runner& body) {
  auto date = local_date_of_clock(session_zone_, transaction_clock);
  if (!date) return std::unexpected(date.error());
  // Declared in installation order, so they are put back in the reverse one.
  DatetimeZoneScope zone_scope(session_zone_.zone);
  StatementStartTimeScope start_scope(statement_clock);
  StatementClockScope clock_scope(transaction_clock);
  JsonPathZoneScope json_scope(JsonPathZone{session_zone_.zone, *date});
  // An empty list over an empty slot changes nothing, so it is not installed.
  std::optional<StatementParamsScope> params_scope;
  if (!params.empty() || !thread_parameters().empty()) params_scope.emplace(params);
  return body();
}

SqlResult<ExecutionResult> Connection::run_in_statement_context(const Statement& statement,
                                                                std::span<const Value> params) {
  std::int64_t now = platform::wall_clock_micros();
  std::int64_t transaction_clock = transaction_clock_.value_or(now);
  return with_statement_context(now, transaction_clock, params,
                                [&] { return dispatch_statement(statement, params); });
}

}  // namespace keldorn::sql
