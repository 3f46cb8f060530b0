/*
 * Runs one select for an id list within a region and turns a SQL failure into a MemoryError.
 */
#include "keldorn-mem/keys/id_chunks.h"

#include <fmt/format.h>

#include "keldorn-mem/keys/atom_key_slots.h"

namespace keldorn::mem {

MemoryResult<sql::QueryResult> select_region_ids(sql::Connection& conn, std::string_view columns,
                                                 std::string_view atoms_table,
                                                 std::int64_t region_id,
                                                 std::span<const std::int64_t> ids) {
  const sql::Value region = sql::Value::integer(region_id);
  // With no ORDER BY, rows may come in any order; an id listed twice still gives one row, and an
  // id not in the region gives none.
  auto rows = conn.query(fmt::format("SELECT {} FROM {} WHERE region_id = $1 AND id IN ({})",
                                     columns, atoms_table, join_id_list(ids)),
                         {&region, 1});
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  return std::move(*rows);
}

}  // namespace keldorn::mem
