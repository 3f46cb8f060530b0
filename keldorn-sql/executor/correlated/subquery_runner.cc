/*
 * Wraps a runner so that its rows, even zero of them, come back as a filled optional, never as a
 * declined subquery; errors pass through.
 */
#include "keldorn-sql/executor/correlated/subquery_runner.h"

#include <utility>

namespace keldorn::sql {

SubqueryRunner standard_runner(InnerSubqueryRunner inner) {
  return [inner = std::move(inner)](
             const SelectStmt& select) -> SqlResult<std::optional<SubqueryRows>> {
    auto rows = inner(select);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return std::optional<SubqueryRows>(std::move(*rows));
  };
}

}  // namespace keldorn::sql
