/*
 * Builds the delete texts for a set of atoms and runs them in one of two ways.
 * delete_atoms_with_dependents executes them one after another, first narrowing unchecked ids
 * through region_atom_ids; delete_atoms_uncancellable makes no read beforehand and hands all the
 * texts to run_uncancelled_statements as one batch. Both rely on the delete from the atoms table
 * being the last entry, since its row count is what they return.
 */
#include "keldorn-mem/engine/atom_delete_statements.h"

#include <fmt/format.h>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

namespace {

// Whether the statements of `ids` take the region as $1 before the ids: only unchecked
// ids need it.
bool reads_region(AtomIds ids) {
  return ids == AtomIds::Unchecked;
}

}  // namespace

std::array<std::string, kAtomDeleteStatementCount> atom_delete_statements(
    std::string_view atoms_table, AtomIds ids) {
  const bool checked = ids == AtomIds::RegionRows;
  // A table name cannot be bound as a parameter, so it is formatted into the text, while region
  // and ids stay parameters.
  const std::string region_atoms =
      checked ? std::string("= ANY($1)")
              : fmt::format("IN (SELECT id FROM {} WHERE region_id = $1 AND id = ANY($2))",
                            atoms_table);
  // The order matters: over unchecked ids the subquery finds nothing once the atoms are gone. The
  // edge deletes repeat the condition for both endpoints, reusing the same parameters.
  return {
      fmt::format("DELETE FROM memory_idempotency WHERE atom_id {}", region_atoms),
      fmt::format("DELETE FROM memory_similarity_policies WHERE src_id {}", region_atoms),
      fmt::format("DELETE FROM memory_similarity_edges WHERE src_id {0} OR dst_id {0}",
                  region_atoms),
      fmt::format("DELETE FROM memory_edges WHERE src_id {0} OR dst_id {0}", region_atoms),
      checked ? fmt::format("DELETE FROM {} WHERE id = ANY($1)", atoms_table)
              : fmt::format("DELETE FROM {} WHERE region_id = $1 AND id = ANY($2)", atoms_table),
  };
}

MemoryResult<std::vector<std::int64_t>> region_atom_ids(sql::Connection& conn,
                                                        std::int64_t region_id,
                                                        std::string_view atoms_table,
                                                        std::span<const std::int64_t> ids) {
  const sql::Value params[] = {sql::Value::integer(region_id), id_array(ids)};
  auto rows = conn.query(
      fmt::format("SELECT id FROM {} WHERE region_id = $1 AND id = ANY($2)", atoms_table), params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  std::vector<std::int64_t> found;
  found.reserve(rows->rows.size());
  for (const auto& row : rows->rows) {
    ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
    found.push_back(id);
  }
  return found;
}

MemoryResult<std::uint64_t> delete_atoms_with_dependents(sql::Connection& conn,
                                                         std::int64_t region_id,
                                                         std::string_view atoms_table,
                                                         std::span<const std::int64_t> ids,
                                                         AtomIds source) {
  // In the caller's transaction the region's rows are read once, so that no dependent
  // delete reads them again.
  std::vector<std::int64_t> checked;
  // checked is declared outside this block because ids becomes a view of it and is read again
  // below.
  if (source == AtomIds::Unchecked) {
    ASSIGN_OR_RETURN(auto found, region_atom_ids(conn, region_id, atoms_table, ids));
    checked = std::move(found);
    ids = checked;
  }
  // Whatever the source was, the ids are region rows by now, so the texts take the array as their
  // only parameter.
  const auto statements = atom_delete_statements(atoms_table, AtomIds::RegionRows);
  const sql::Value array = id_array(ids);
  std::uint64_t deleted = 0;
  for (const std::string& statement : statements) {
    auto result = conn.execute(statement, {&array, 1});
    // The first failure ends the loop; deletes already executed are left to the caller's
    // transaction.
    if (!result) return std::unexpected(from_sql_error(std::move(result.error())));
    // Overwritten on each pass, not summed: counts of 2, 0, 4, 1 and 3 give 3, the atoms
    // themselves.
    deleted = rows_affected(*result);
  }
  return deleted;
}

MemoryResult<std::uint64_t> delete_atoms_uncancellable(sql::Connection& conn,
                                                       std::int64_t region_id,
                                                       std::string_view atoms_table,
                                                       std::span<const std::int64_t> ids,
                                                       AtomIds source) {
  auto statements = atom_delete_statements(atoms_table, source);
  const sql::Value array = id_array(ids);
  std::vector<sql::BatchItem> items;
  for (std::string& statement : statements) {
    sql::BatchItem item{std::move(statement), {}};
    // The push order sets the parameter numbers: unchecked ids need the region as $1 and the array
    // as $2, region rows the array alone as $1.
    if (reads_region(source)) item.params.push_back(sql::Value::integer(region_id));
    item.params.push_back(array);
    items.push_back(std::move(item));
  }
  auto results = run_uncancelled_statements(conn, items);
  if (!results) return std::unexpected(std::move(results.error()));
  // back() needs at least one result, so an empty list counts as no rows deleted.
  return results->empty() ? 0 : rows_affected(results->back());
}

MemoryResult<std::vector<sql::ExecutionResult>> run_uncancelled_statements(
    sql::Connection& conn, std::span<const sql::BatchItem> statements) {
  auto results = conn.execute_uncancelled_batch(statements);
  if (!results) return std::unexpected(from_sql_error(std::move(results.error())));
  return std::move(*results);
}

}  // namespace keldorn::mem
