#include "keldorn-sql/executor/join/compiled_select_join.h"

#include <new>
#include <utility>

#include "keldorn-sql/executor/helpers/select_pipeline.h"
#include "keldorn-sql/executor/helpers/select_rows_context.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/executor/helpers/uncharged_reads.h"
#include "keldorn-sql/executor/helpers/value_charge.h"
#include "keldorn-sql/executor/join/first_table_read.h"
#include "keldorn-sql/executor/join/hash_join.h"
#include "keldorn-sql/executor/join/join_needed_columns.h"
#include "keldorn-txn/read_txn.h"

namespace keldorn::sql {
namespace {

// The reads fill a cache that outlives the statement: upkeep, not charged to its read
// budget.
SqlResult<std::shared_ptr<const JoinCacheEntry>> build_entry(const TableReader& from,
                                                             const JoinPlan& plan,
                                                             std::uint64_t generation) {
  const UnchargedReads upkeep(*from.snapshot());
  auto entry = std::make_shared<JoinCacheEntry>();
  entry->generation = generation;
  for (std::size_t k = 1; k < plan.tables.size(); ++k) {
    auto rows = walk_index_range(from, *plan.tables[k], plan.needed_columns[k]);
    if (!rows) return std::unexpected(std::move(rows.error()));
    entry->inner_rows.push_back(std::move(*rows));
  }
  for (std::size_t k = 0; k < plan.join_specs.size(); ++k) {
    auto table = build_join_table(entry->inner_rows[k], plan.join_specs[k], from.cancel());
    if (!table) return std::unexpected(std::move(table.error()));
    entry->tables.push_back(std::move(*table));
  }
  return entry;
}

// Whether the entry is small enough to keep: at most so many values and bytes in all.
bool keepable(const JoinCacheEntry& entry) {
  std::size_t values = 0;
  std::size_t bytes = 0;
  for (const std::vector<Row>& rows : entry.inner_rows) {
    for (const Row& row : rows) {
      values += row.size();
      bytes += charge_row_bytes(row);
      if (values > kJoinCacheMaxValues || bytes > kJoinCacheMaxBytes) return false;
    }
  }
  return true;
}

// Whether the joined tables hold more values than an entry keeps, by their row counts
// alone: a build of them would read them whole only to drop what it read, which for a
// small first table costs far more than the interpreted join's reads by key.
SqlResult<bool> too_large_to_keep(const TableReader& from, const JoinPlan& plan) {
  std::uint64_t values = 0;
  for (std::size_t k = 1; k < plan.tables.size(); ++k) {
    auto rows = from.entry_count(plan.tables[k]->name);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (*rows > kJoinCacheMaxValues) return true;
    values += *rows * plan.tables[k]->columns.size();
    if (values > kJoinCacheMaxValues) return true;
  }
  return false;
}

// The entry of this commit generation: the kept one, or a new one, kept when small; null
// on the generation's first run and when the joined tables are too large to keep.
SqlResult<std::shared_ptr<const JoinCacheEntry>> join_cache_entry(const TableReader& from,
                                                                  const JoinPlan& plan,
                                                                  JoinCache& cache) {
  const std::uint64_t generation = from.snapshot()->generation();
  return cache.take(generation, [&]() -> SqlResult<JoinCache::Built> {
    auto too_large = too_large_to_keep(from, plan);
    if (!too_large) return std::unexpected(std::move(too_large.error()));
    if (*too_large) return JoinCache::Built{nullptr, false};
    auto built = build_entry(from, plan, generation);
    if (!built) return std::unexpected(std::move(built.error()));
    const bool keep = keepable(**built);
    return JoinCache::Built{std::move(*built), keep};
  });
}

struct FirstTableRows {
  std::vector<Row> rows;
  bool where_applied = false;
};

SqlResult<FirstTableRows> first_table_rows(const TableReader& from, const JoinPlan& plan,
                                           const SelectStmt& select) {
  const TableSchema& table = *plan.tables[0];
  const std::span<const std::size_t> needed = plan.needed_columns[0];
  if (plan.outer_key) {
    auto key = coerce_key_constants(*plan.outer_key, table);
    if (!key) return std::unexpected(std::move(key.error()));
    if (*key) {
      auto rows = read_table_rows(from, table,
                                  ScanPlan{ScanPlan::PkLookup{std::move(**key), false}}, needed);
      if (!rows) return std::unexpected(std::move(rows.error()));
      return FirstTableRows{std::move(*rows), false};
    }
  }
  // A constant the key column's type cannot take leaves the read to the narrowing of
  // the interpreted join, which reads all of it then; WHERE filters.
  const Expr* where = select.where_clause ? &*select.where_clause : nullptr;
  const FirstTableRead first = plan_first_table_read(select.joins, plan.sources, where);
  auto rows = read_table_rows(from, table, first.plan, needed);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return FirstTableRows{std::move(*rows), first.covers_where};
}

// Whether every left key of a one-pair join is an Integer or NULL.
SqlResult<bool> integer_left_keys(std::span<const Row> left, std::size_t key,
                                  CancellationPoll& poll) {
  for (const Row& row : left) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    const Value& v = row[key];
    if (!v.is_null() && v.tag() != ValueTag::Integer) return false;
  }
  return true;
}

struct JoinStep {
  const JoinClause& clause;
  const JoinSpec& spec;
  const JoinTable& table;
  std::span<const Row> inner;
  const ColumnMap& columns;
  std::size_t left_width = 0;
  std::size_t right_width = 0;
  const JoinProjection* output = nullptr;
};

SqlResult<std::vector<Row>> join_step(std::vector<Row> left, const JoinStep& step,
                                      const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  CancellationPoll poll(cancel);
  const auto* map = std::get_if<IntegerMap>(&step.table);
  if (step.spec.keys_decide && step.spec.key_pairs.size() == 1 && map != nullptr) {
    const std::size_t key = step.spec.key_pairs.front().left;
    auto integers = integer_left_keys(left, key, poll);
    if (!integers) return std::unexpected(std::move(integers.error()));
    if (*integers) {
      IntegerJoinShape shape{step.clause.join_type, key, step.left_width, step.right_width,
                             step.output};
      return emit_join_rows(std::move(left), step.inner, *map, shape, poll);
    }
  }
  const JoinKeySpec spec = step.spec.key_spec();
  if (spec.pairs.empty() && spec.keys_only) {
    const JoinOutputLimit limit(step.output, step.left_width, step.right_width,
                                kJoinOutputByteLimit);
    if (auto admitted = limit.admit_product(left.size(), step.inner.size()); !admitted) {
      return std::unexpected(std::move(admitted.error()));
    }
  }
  JoinInputs in;
  in.join_type = step.clause.join_type;
  in.on = &step.clause.on_clause;
  in.joined_columns = &step.columns;
  in.left_width = step.left_width;
  in.right_width = step.right_width;
  // Only a keys-only join builds projected rows; a residual condition reads whole rows.
  in.projection = spec.keys_only ? step.output : nullptr;
  if (const auto* kept = std::get_if<KeyTable>(&step.table)) {
    return hash_join(std::move(left), step.inner, in, spec, *kept, poll);
  }
  auto built = prepare_join_keys(step.inner, spec, poll);
  if (!built) return std::unexpected(std::move(built.error()));
  return hash_join(std::move(left), step.inner, in, spec, *built, poll);
}

}  // namespace

SqlResult<std::optional<QueryResult>> compiled_select_join(const TableReader& from,
                                                           const JoinPlan& plan,
                                                           JoinCache& join_cache,
                                                           const SelectStmt& select) {
  auto entry = join_cache_entry(from, plan, join_cache);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (*entry == nullptr) return std::nullopt;
  auto first = first_table_rows(from, plan, select);
  if (!first) return std::unexpected(std::move(first.error()));
  SqlResult<std::vector<Row>> rows = std::move(first->rows);
  const JoinCacheEntry& cached = **entry;
  const std::size_t last = select.joins.size() - 1;
  for (std::size_t k = 0; k <= last; ++k) {
    const bool projects = k == last && plan.last_step_output;
    JoinStep step{select.joins[k],
                  plan.join_specs[k],
                  cached.tables[k],
                  cached.inner_rows[k],
                  plan.step_columns[k],
                  plan.left_widths[k],
                  plan.tables[k + 1]->columns.size(),
                  projects ? &*plan.last_step_output : nullptr};
    try {
      rows = join_step(std::move(*rows), step, from.cancel());
    } catch (const std::bad_alloc&) {
      return std::unexpected(join_memory_exhausted());
    }
    if (!rows) return std::unexpected(std::move(rows.error()));
  }
  // A last join with a residual condition builds whole rows, which keep the whole layout.
  const bool projected = plan.last_step_output && plan.join_specs[last].keys_decide;
  std::span<const ColumnSchema> columns = projected ? plan.projected_columns : plan.columns;
  SelectRowsContext context;
  context.input_columns = columns;
  context.stmt = plan.stage_select ? plan.stage_select.get() : &select;
  context.row_width = columns.size();
  context.cancel = from.cancel();
  context.where_applied = first->where_applied;
  auto result = execute_group_by(std::move(*rows), context);
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(*result);
}

}  // namespace keldorn::sql
