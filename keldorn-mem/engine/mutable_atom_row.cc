/*
 * Builds and runs the SELECT and the UPDATE that make up a payload update. Both carry the same
 * condition, so an atom that expired or became immutable after the read matches nothing in the
 * write. Table, column and cast text are formatted into the statement, while ids, time and value
 * are bound as parameters.
 */
#include "keldorn-mem/engine/mutable_atom_row.h"

#include <fmt/format.h>

#include <string>

#include "keldorn-mem/engine/write_steps.h"

namespace keldorn::mem {

MemoryResult<sql::QueryResult> select_mutable_atom(sql::Connection& conn, const Region& region,
                                                   std::string_view columns, std::int64_t atom_id,
                                                   std::int64_t now) {
  const sql::Value params[] = {sql::Value::integer(atom_id), sql::Value::integer(region.region_id),
                               sql::Value::timestamp(now)};
  // The expiry test is strict: with `now` = 100, a row expiring at 100 is already out, one
  // expiring at 101 is in.
  auto rows = conn.query(
      fmt::format("SELECT {} FROM {} WHERE id = $1 AND region_id = $2 AND immutable = 0 AND "
                  "(expires_at IS NULL OR expires_at > $3)",
                  columns, region.atoms_table),
      params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  return std::move(*rows);
}

MemoryResult<void> rewrite_mutable_atom(sql::Connection& conn, const Region& region,
                                        std::string_view name, std::int64_t atom_id,
                                        std::string_view column, std::string_view value_sql,
                                        sql::Value value, std::int64_t now) {
  // `value` stays first because `value_sql` names it as $1; the condition's own parameters follow
  // as $2 to $4.
  const sql::Value params[] = {std::move(value), sql::Value::integer(atom_id),
                               sql::Value::integer(region.region_id), sql::Value::timestamp(now)};
  auto written = conn.execute(
      fmt::format("UPDATE {} SET {} = {} WHERE id = $2 AND region_id = $3 AND immutable = 0 AND "
                  "(expires_at IS NULL OR expires_at > $4)",
                  region.atoms_table, column, value_sql),
      params);
  if (!written) return std::unexpected(from_sql_error(std::move(written.error())));
  // An UPDATE that matches no row is still a successful statement, so only the count shows the
  // refusal.
  if (rows_affected(*written) == 0) {
    return std::unexpected(MemoryError::atom_not_mutable(atom_id, std::string(name)));
  }
  return {};
}

}  // namespace keldorn::mem
