/*
 * Runs WITH entries in written order and collects their rows in a scope that starts as a copy of
 * the outer one. Each finished entry is added before the next runs, so later bodies can read
 * earlier entries. The first error ends the call and the partial scope is dropped.
 */
#include "keldorn-sql/executor/helpers/materialize_ctes.h"

#include <memory>
#include <utility>

#include "keldorn-sql/executor/cte/cte_references.h"
#include "keldorn-sql/executor/cte/recursive_cte.h"
#include "keldorn-sql/executor/helpers/derived_column_names.h"
#include "keldorn-sql/parser/data_changing_query.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

SqlResult<CteScope> materialize_ctes(std::span<const CteDefinition> entries, bool recursive,
                                     const CteScope& outer, const CteRun& run) {
  if (buffer::is_cancelled(run.cancel)) return std::unexpected(interrupted_error());
  if (recursive) {
    // All entries are checked before any body runs, and under RECURSIVE a data-changing one is
    // refused even if it never names itself.
    for (const CteDefinition& entry : entries) {
      if (is_data_changing_body(entry.body)) {
        return std::unexpected(SqlError::unsupported(
            "Recursive self-references in data-modifying statements are not allowed"));
      }
    }
  }
  CteScope scope = outer;
  for (const CteDefinition& entry : entries) {
    if (buffer::is_cancelled(run.cancel)) return std::unexpected(interrupted_error());
    // Under RECURSIVE, an entry that does not read itself still takes the ordinary path below.
    if (recursive && query_references_name(entry.body, entry.name)) {
      auto result = evaluate_recursive_cte(entry, scope, run);
      if (!result) return std::unexpected(std::move(result.error()));
      scope.entries[entry.name] = std::make_shared<const MaterializedCte>(std::move(*result));
      continue;
    }
    auto result = run.run_body(entry.body, scope);
    if (!result) return std::unexpected(std::move(result.error()));
    if (!entry.column_aliases.empty()) {
      // The width is known only from the result, so a mismatch is reported after the body has run.
      if (entry.column_aliases.size() != result->columns.size()) {
        return std::unexpected(SqlError::cte_column_alias_mismatch(
            entry.name, entry.column_aliases.size(), result->columns.size()));
      }
      result->columns = entry.column_aliases;
    } else {
      result->columns = derived_column_names(entry.body, std::move(result->columns));
    }
    // Assignment replaces an outer entry stored under the same key, in this copy of the scope
    // only.
    scope.entries[entry.name] = std::make_shared<const MaterializedCte>(std::move(*result));
  }
  return scope;
}

}  // namespace keldorn::sql
