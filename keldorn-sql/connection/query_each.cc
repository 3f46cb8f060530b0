#include "keldorn-sql/connection/query_each.h"

#include <algorithm>
#include <utility>

#include "keldorn-sql/connection/statement_cache.h"
#include "keldorn-sql/executor/dml/compiled_statement.h"

namespace keldorn::sql {

namespace {

// The sets read together on the open read-only transaction into `results`, after the
// first set's run left the text compiled in the statement cache; false, with nothing
// read, when anything would make those reads differ from the runs one by one.
SqlResult<bool> read_together(Connection& conn, std::string_view sql, std::span<const Value> first,
                              std::span<const std::span<const Value>> param_sets,
                              std::vector<QueryResult>& results) {
  txn::ReadTxn* snapshot = conn.read_transaction();
  if (snapshot == nullptr || conn.catalog().legacy_recovery_reason) return false;
  StatementCacheEntry* entry = conn.statement_cache().lookup(sql);
  if (entry == nullptr || !entry->compiled ||
      entry->catalog_generation != conn.catalog().generation) {
    return false;
  }
  for (std::span<const Value> params : param_sets) {
    if (params.size() != entry->parameter_count) return false;
  }
  // A set identical to the one before is answered from the result cache when run alone,
  // which charges no read budget and polls no flag: such a run goes set by set.
  for (std::size_t i = 0; i < param_sets.size(); ++i) {
    std::span<const Value> before = i == 0 ? first : param_sets[i - 1];
    if (std::ranges::equal(before, param_sets[i],
                           [](const Value& a, const Value& b) { return identical(a, b); })) {
      return false;
    }
  }
  // Held for the reads: nothing they run replaces the entry, but the object stays ours.
  const std::shared_ptr<const CompiledStatement> compiled = entry->compiled;
  // The flag the first run's gates handed the snapshot; a raised one is reported by the
  // runs one by one.
  const buffer::CancelFlag* cancel = snapshot->cancel();
  if (buffer::is_cancelled(cancel)) return false;
  // Charged as each bounded run is charged: to the innermost scope, for the reads alone.
  std::optional<txn::ReadBudgetHandle> previous;
  if (const txn::ReadBudgetHandle* budget = innermost_read_budget_scope()) {
    previous = snapshot->read_budget();
    snapshot->set_read_budget(*budget);
  }
  std::vector<QueryResult> read(param_sets.size());
  auto done = compiled->run_point_each(TableReader(*snapshot, cancel), param_sets, read);
  if (previous) snapshot->set_read_budget(std::move(*previous));
  if (!done) return std::unexpected(std::move(done.error()));
  if (!*done) return false;
  for (QueryResult& rows : read) results.push_back(std::move(rows));
  return true;
}

}  // namespace

SqlResult<std::vector<QueryResult>> query_each(Connection& conn, std::string_view sql,
                                               std::span<const std::span<const Value>> param_sets) {
  std::vector<QueryResult> results;
  results.reserve(param_sets.size());
  std::size_t next = 0;
  if (!param_sets.empty()) {
    auto first = conn.query(sql, param_sets.front());
    if (!first) return std::unexpected(std::move(first.error()));
    results.push_back(std::move(*first));
    next = 1;
  }
  if (next < param_sets.size()) {
    auto together = read_together(conn, sql, param_sets.front(), param_sets.subspan(next), results);
    if (!together) return std::unexpected(std::move(together.error()));
    if (*together) next = param_sets.size();
  }
  for (; next < param_sets.size(); ++next) {
    auto rows = conn.query(sql, param_sets[next]);
    if (!rows) return std::unexpected(std::move(rows.error()));
    results.push_back(std::move(*rows));
  }
  return results;
}

}  // namespace keldorn::sql
