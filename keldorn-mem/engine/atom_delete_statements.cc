#include "keldorn-mem/engine/atom_delete_statements.h"

#include <fmt/format.h>

namespace keldorn::mem {

namespace {

std::uint64_t rows_affected(const sql::ExecutionResult& result) {
  if (const auto* count = std::get_if<sql::ExecutionResult::RowsAffected>(&result.node)) {
    return count->count;
  }
  return 0;
}

// Whether statement `index` restricts itself to the region's atoms ($1): the atoms
// delete always does, a dependent delete only when its ids are unchecked.
bool reads_region(AtomIds ids, std::size_t index) {
  return ids == AtomIds::Unchecked || index + 1 == kAtomDeleteStatementCount;
}

}  // namespace

std::array<std::string, kAtomDeleteStatementCount> atom_delete_statements(
    std::string_view atoms_table, std::string_view id_list, AtomIds ids) {
  std::string region_atoms =
      ids == AtomIds::RegionRows
          ? std::string(id_list)
          : fmt::format("SELECT id FROM {} WHERE region_id = $1 AND id IN ({})", atoms_table,
                        id_list);
  return {
      fmt::format("DELETE FROM memory_idempotency WHERE atom_id IN ({})", region_atoms),
      fmt::format("DELETE FROM memory_similarity_policies WHERE src_id IN ({})", region_atoms),
      fmt::format("DELETE FROM memory_similarity_edges WHERE src_id IN ({0}) OR dst_id IN ({0})",
                  region_atoms),
      fmt::format("DELETE FROM memory_edges WHERE src_id IN ({0}) OR dst_id IN ({0})",
                  region_atoms),
      fmt::format("DELETE FROM {} WHERE region_id = $1 AND id IN ({})", atoms_table, id_list),
  };
}

MemoryResult<std::uint64_t> delete_atoms_with_dependents(sql::Connection& conn,
                                                         std::int64_t region_id,
                                                         std::string_view atoms_table,
                                                         std::string_view id_list, AtomIds ids) {
  const sql::Value region = sql::Value::integer(region_id);
  const auto statements = atom_delete_statements(atoms_table, id_list, ids);
  std::uint64_t deleted = 0;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    std::span<const sql::Value> params;
    if (reads_region(ids, i)) params = {&region, 1};
    auto result = conn.execute(statements[i], params);
    if (!result) return std::unexpected(from_sql_error(std::move(result.error())));
    deleted = rows_affected(*result);
  }
  return deleted;
}

MemoryResult<std::uint64_t> delete_atoms_uncancellable(sql::Connection& conn,
                                                       std::int64_t region_id,
                                                       std::string_view atoms_table,
                                                       std::string_view id_list, AtomIds ids) {
  auto statements = atom_delete_statements(atoms_table, id_list, ids);
  std::vector<sql::BatchItem> items;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    sql::BatchItem item{std::move(statements[i]), {}};
    if (reads_region(ids, i)) item.params.push_back(sql::Value::integer(region_id));
    items.push_back(std::move(item));
  }
  auto results = run_uncancelled_statements(conn, items);
  if (!results) return std::unexpected(std::move(results.error()));
  return results->empty() ? 0 : rows_affected(results->back());
}

MemoryResult<std::vector<sql::ExecutionResult>> run_uncancelled_statements(
    sql::Connection& conn, std::span<const sql::BatchItem> statements) {
  auto results = conn.execute_uncancelled_batch(statements);
  if (!results) return std::unexpected(from_sql_error(std::move(results.error())));
  return std::move(*results);
}

}  // namespace keldorn::mem
