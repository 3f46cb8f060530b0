/*
 * Runs one SQL text with many parameter sets and adds up the affected rows. execute_each runs the
 * first set through Connection::execute, then offers the remaining sets as one batch, and goes
 * back to one set at a time if the batch is declined. run_sets_apart does such a batch inside the
 * open write transaction, using the statement and plan found in the statement cache. An empty
 * optional means the batch was declined, while an error means it failed and ends the run.
 */
#include "keldorn-sql/connection/execute_each.h"

#include <memory>
#include <optional>
#include <variant>

#include "keldorn-sql/executor/write/compiled_insert.h"
#include "platform/system.h"

namespace keldorn::sql {

namespace {

// The rows a run changed: its count, or the rows a RETURNING gave back.
std::uint64_t rows_affected_of(const ExecutionResult& result) {
  if (const auto* count = std::get_if<ExecutionResult::RowsAffected>(&result.node)) {
    return count->count;
  }
  if (const auto* rows = std::get_if<QueryResult>(&result.node)) return rows->rows.size();
  return 0;
}

}  // namespace

// Each empty answer is given before the gates are entered and before any row is written, so the
// same sets can still be run one by one.
SqlResult<std::optional<std::uint64_t>> Connection::run_sets_apart(
    std::string_view sql, std::span<const std::span<const Value>> param_sets,
    const LentThreads& lent, const PrepareSets& prepare) {
  if (open_transaction_.write_txn() == nullptr || autocommit_running_ ||
      catalog_.legacy_recovery_reason) {
    return std::nullopt;
  }
  StatementCacheEntry* entry = statement_cache_.lookup(sql);
  // The plan is used only if it was compiled under the current catalog generation; an alias added
  // or removed since then makes the entry stale.
  if (entry == nullptr || !entry->compiled || entry->catalog_generation != catalog_.generation) {
    return std::nullopt;
  }
  // The sizes of all sets are checked up front, so a mismatch in the last one declines the batch
  // before the first is stored.
  for (std::span<const Value> params : param_sets) {
    if (params.size() != entry->parameter_count) return std::nullopt;
  }
  // Held for the run: nothing it runs replaces the entry, but the objects stay ours.
  const std::shared_ptr<const Statement> statement = entry->statement;
  const std::shared_ptr<const CompiledStatement> compiled = entry->compiled;
  const auto* insert = statement->get_if<InsertStmt>();
  const auto* compiled_insert = dynamic_cast<const CompiledInsert*>(compiled.get());
  if (insert == nullptr || compiled_insert == nullptr || !compiled_insert->has_plan()) {
    return std::nullopt;
  }
  const PreparedInsert& prepared = compiled_insert->plan()->prepared;
  if (!inserts_rows_apart(catalog_, *insert, prepared)) return std::nullopt;
  // The statement's gates, passed once for all the sets. The change count is each set's
  // own: a set that fails having written nothing leaves the transaction live, as it would
  // alone, whatever the sets before it wrote.
  std::uint64_t changes_before_set = 0;
  auto ran = run_with_gates(
      *statement, {},
      [&]() -> SqlResult<ExecutionResult> {
        if (auto ready = materialize_pending_savepoints(); !ready) {
          return std::unexpected(ready.error());
        }
        const std::int64_t now = platform::wall_clock_micros();
        // One clock reading serves the whole batch. The transaction's own time is used where it is
        // set, and this reading otherwise.
        return with_statement_context(
            now, transaction_clock_.value_or(now), {}, [&]() -> SqlResult<ExecutionResult> {
              auto inserted =
                  insert_rows_apart(*open_transaction_.write_txn(), catalog_, *insert, prepared,
                                    param_sets, lent, changes_before_set, prepare);
              if (!inserted) return std::unexpected(std::move(inserted.error()));
              return ExecutionResult::rows_affected(*inserted);
            });
      },
      &changes_before_set);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return rows_affected_of(*ran);
}

SqlResult<std::uint64_t> execute_each(Connection& conn, std::string_view sql,
                                      std::span<const std::span<const Value>> param_sets,
                                      const LentThreads& lent, const PrepareSets& prepare) {
  std::uint64_t affected = 0;
  std::size_t next = 0;
  const auto run_one = [&](std::size_t set) -> SqlResult<void> {
    if (prepare) prepare(set, set + 1);
    auto ran = conn.execute(sql, param_sets[set]);
    if (!ran) return std::unexpected(std::move(ran.error()));
    affected += rows_affected_of(*ran);
    return {};
  };
  if (!param_sets.empty()) {
    if (auto ran = run_one(0); !ran) return std::unexpected(ran.error());
    // The first set has been run and counted, so both the batch and the loop below start at index
    // 1.
    next = 1;
  }
  if (next < param_sets.size()) {
    // The sets after the first, counted from it again.
    PrepareSets rest;
    if (prepare) {
      // The batch numbers its sets from 0, the caller from the start of the full list. With from =
      // 1, a batch range of 0 to 2 is passed to prepare as 1 to 3.
      rest = [&prepare, from = next](std::size_t begin, std::size_t end) {
        prepare(from + begin, from + end);
      };
    }
    auto together = conn.insert_sets_apart(sql, param_sets.subspan(next), lent, rest);
    if (!together) return std::unexpected(std::move(together.error()));
    if (*together) {
      affected += **together;
      // Moves past the end so the loop below is skipped; if the batch was declined, next is still
      // 1 and the loop runs the rest.
      next = param_sets.size();
    }
  }
  for (; next < param_sets.size(); ++next) {
    if (auto ran = run_one(next); !ran) return std::unexpected(ran.error());
  }
  return affected;
}

}  // namespace keldorn::sql
