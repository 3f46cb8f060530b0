/*
 * Turns the catalog's two pending-index table names into either a go-ahead or an error, and
 * changes nothing.
 */
#include "keldorn-sql/executor/ddl/constraint_index_gate.h"

#include <fmt/format.h>

namespace keldorn::sql {

SqlResult<void> missing_constraint_index_error(const Catalog& catalog) {
  // When both names are set the primary-key one is reported, so a caller learns of one table at a
  // time.
  const std::optional<std::string>& table = catalog.pending_pk_index_table
                                                ? catalog.pending_pk_index_table
                                                : catalog.pending_fk_index_table;
  if (!table) return {};
  return std::unexpected(SqlError::invalid_value(
      fmt::format("constraints on '{}' require equality indexes; use mutable SQL admission to "
                  "build them before insertion",
                  *table)));
}

}  // namespace keldorn::sql
