// Stale idempotency rows at open: a binding whose atom is found in none of its region's
// atoms tables (the current one and, while a re-embed mark names another, its target)
// is deleted, all in one transaction. The region rows are read only when bindings
// exist, and any malformed region row then fails the open.
#include <fmt/format.h>

#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atom_delete_statements.h"
#include "keldorn-mem/engine/atoms_tables.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/open/open_repairs.h"
#include "keldorn-mem/open/repair_columns.h"
#include "keldorn-mem/records/id_lists.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::mem {

namespace {

// Region id to the atoms tables that may hold its atoms.
MemoryResult<std::unordered_map<std::int64_t, std::vector<std::string>>> idempotency_region_tables(
    sql::Connection& conn) {
  auto rows = conn.query(
      "SELECT id, embedding_dim, embedding_metric, encrypted, model_id, CAST(metadata AS TEXT) "
      "FROM memory_regions",
      {});
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  std::unordered_map<std::int64_t, std::vector<std::string>> tables;
  for (const auto& row : rows->rows) {
    ASSIGN_OR_RETURN(auto dim, expect_integer(row[1]));
    // The cast turns a negative dimension into a huge value, so one comparison refuses both ends:
    // -1 becomes 18446744073709551615 and fails, while 65535 passes. Only after this check is the
    // narrowing to 16 bits below lossless.
    if (static_cast<std::uint64_t>(dim) > 65535) {
      return std::unexpected(MemoryError::text("stored embedding_dim out of range"));
    }
    ASSIGN_OR_RETURN(auto metric_word, expect_text(row[2]));
    ASSIGN_OR_RETURN(auto metric, parse_stored_metric(metric_word));
    ASSIGN_OR_RETURN(auto encrypted, stored_encrypted_flag(row[3]));
    ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
    std::vector<std::string> names{
        atoms_table_name(static_cast<std::uint16_t>(dim), metric, encrypted)};
    ASSIGN_OR_RETURN(auto target,
                     reembed_target_table(id, row[5], row[4],
                                          {static_cast<std::uint16_t>(dim), metric, encrypted}));
    // A target equal to the current table is dropped, so the caller does not search one table
    // twice for the same ids.
    if (target && *target != names.front()) names.push_back(std::move(*target));
    tables[id] = std::move(names);
  }
  return tables;
}

MemoryResult<void> delete_stale_idempotency_rows(
    sql::Connection& conn,
    const std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>>& stale) {
  return run_in_transaction(conn, [&]() -> MemoryResult<void> {
    for (const auto& [region, ids] : stale) {
      // The region condition matters: these ids were judged against the tables of this region
      // alone, so a binding of the same atom id under another region must not go with them. The
      // ids travel as one array parameter, which keeps the statement text the same for any count.
      const sql::Value params[] = {sql::Value::integer(region), id_array(ids)};
      auto deleted = conn.execute(
          "DELETE FROM memory_idempotency WHERE region_id = $1 AND atom_id = ANY($2)", params);
      if (!deleted) return std::unexpected(from_sql_error(std::move(deleted.error())));
    }
    return {};
  });
}

}  // namespace

MemoryResult<void> remove_stale_idempotency_rows(MemoryEngine& engine) {
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  auto bindings = conn->query("SELECT region_id, atom_id FROM memory_idempotency", {});
  if (!bindings) return std::unexpected(from_sql_error(std::move(bindings.error())));
  if (bindings->rows.empty()) return {};
  std::map<std::int64_t, std::vector<std::int64_t>> groups;
  for (const auto& row : bindings->rows) {
    ASSIGN_OR_RETURN(auto region, expect_integer(row[0]));
    ASSIGN_OR_RETURN(auto atom, expect_integer(row[1]));
    // Two bindings of one atom put its id here twice, which is harmless: the lookup results are
    // gathered in a set and the delete tests membership.
    groups[region].push_back(atom);
  }
  ASSIGN_OR_RETURN(auto tables, idempotency_region_tables(*conn));
  std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> stale;
  for (const auto& [region, ids] : groups) {
    std::set<std::int64_t> found;
    // A region id with no row in memory_regions has no tables, so found stays empty and all its
    // bindings count as missing.
    if (auto owned = tables.find(region); owned != tables.end()) {
      for (const std::string& table : owned->second) {
        auto schema = conn->table_schema(table);
        if (!schema) return std::unexpected(from_sql_error(std::move(schema.error())));
        // The name is derived from the region row, not read from the catalog, so the table may not
        // exist. Such a table holds no atoms, and it is skipped rather than queried.
        if (!*schema) continue;
        ASSIGN_OR_RETURN(auto atoms, region_atom_ids(*conn, region, table, ids));
        // Hits add up across the region's tables, so an atom present in either one keeps its
        // binding. With ids 5, 7 and 9, the current table holding 5 and the target holding 7, only
        // 9 ends up missing.
        found.insert(atoms.begin(), atoms.end());
      }
    }
    std::vector<std::int64_t> missing;
    for (std::int64_t id : ids) {
      if (!found.contains(id)) missing.push_back(id);
    }
    if (!missing.empty()) stale.emplace_back(region, std::move(missing));
  }
  // With nothing stale the open goes on without starting a write transaction.
  if (stale.empty()) return {};
  return delete_stale_idempotency_rows(*conn, stale);
}

}  // namespace keldorn::mem
