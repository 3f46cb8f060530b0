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

}  // namespace

std::array<std::string, kAtomDeleteStatementCount> atom_delete_statements(
    std::string_view atoms_table, std::string_view id_list) {
  std::string region_atoms =
      fmt::format("SELECT id FROM {} WHERE region_id = $1 AND id IN ({})", atoms_table, id_list);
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
                                                         std::string_view id_list) {
  const sql::Value region = sql::Value::integer(region_id);
  std::uint64_t deleted = 0;
  for (const std::string& text : atom_delete_statements(atoms_table, id_list)) {
    auto result = conn.execute(text, {&region, 1});
    if (!result) return std::unexpected(from_sql_error(std::move(result.error())));
    deleted = rows_affected(*result);
  }
  return deleted;
}

MemoryResult<std::uint64_t> delete_atoms_uncancellable(sql::Connection& conn,
                                                       std::int64_t region_id,
                                                       std::string_view atoms_table,
                                                       std::string_view id_list) {
  std::vector<sql::BatchItem> items;
  for (std::string& text : atom_delete_statements(atoms_table, id_list)) {
    items.push_back({std::move(text), {sql::Value::integer(region_id)}});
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
