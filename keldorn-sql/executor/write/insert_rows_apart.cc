#include "keldorn-sql/executor/write/insert_rows_apart.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/helpers/has_enabled_triggers.h"
#include "keldorn-sql/executor/helpers/index_entries.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-sql/executor/write/insert_effect.h"
#include "keldorn-sql/executor/write/insert_row_builder.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/volatile_calls.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-txn/run_pipeline.h"
#include "keldorn-txn/write_txn_rmw.h"

namespace keldorn::sql {

namespace {

// The clock calls that read the transaction's clock, one value for every set.
constexpr std::array<std::string_view, 7> kTransactionClockCalls = {"NOW",
                                                                    "CURRENT_DATE",
                                                                    "CURRENT_TIME",
                                                                    "LOCALTIME",
                                                                    "LOCALTIMESTAMP",
                                                                    "CURRENT_TIMESTAMP",
                                                                    "TRANSACTION_TIMESTAMP"};

// Whether every evaluation of `expr` under one statement context gives one value for
// the same parameters: it calls nothing volatile but the transaction's clock.
bool same_on_every_evaluation(const Expr& expr) {
  bool same = true;
  visit_expr_tree(expr, [&](const Expr& node) {
    const auto* call = node.get_if<Expr::Function>();
    if (call == nullptr) return true;
    const std::string name = base::ascii_upper(call->name);
    if (!is_volatile_call(name, call->args)) return true;
    same = std::ranges::find(kTransactionClockCalls, name) != kTransactionClockCalls.end();
    return same;
  });
  return same;
}

// Sets are made in runs of this many, each taken whole by one thread.
constexpr std::size_t kSetsPerRun = 32;

// The rows of one run of sets, made on whichever thread took the run: each row's key and
// stored bytes end to end in one block, so a run costs the heap a few blocks rather than
// two a row, and the heap's one lock is seldom taken by the threads that make runs.
struct MadeRun {
  std::vector<std::uint8_t> bytes;
  std::size_t made = 0;           // rows made, from the run's first set on
  std::optional<SqlError> error;  // what stopped the row after those
};

// Where one made row's key lies in its run's block, its stored bytes right after it.
struct MadeRow {
  std::size_t key_at = 0;
  std::size_t key_size = 0;
  std::size_t row_size = 0;
};

}  // namespace

bool inserts_rows_apart(const Catalog& catalog, const InsertStmt& insert,
                        const PreparedInsert& prepared) {
  if (prepared.statement != &insert || prepared.source_needs_binding) return false;
  if (insert.on_conflict || insert.returning || prepared.conflict) return false;
  if (prepared.has_checks || !prepared.virtual_columns.after_write.empty()) return false;
  const auto* values = std::get_if<InsertSource::Values>(&insert.source.node);
  if (values == nullptr || values->rows.size() != 1) return false;
  if (values_row_has_subquery(values->rows.front())) return false;
  if (has_enabled_triggers(catalog)) return false;
  if (!catalog.views.empty() && get_view(catalog, insert.table) != nullptr) return false;
  const TableSchema* table = get_table(catalog, prepared.table);
  if (table == nullptr || !table->foreign_keys.empty()) return false;
  for (const Expr& value : values->rows.front()) {
    if (!same_on_every_evaluation(value)) return false;
  }
  for (const DefaultColumnStep& step : prepared.defaults) {
    if (!same_on_every_evaluation(*step.column->default_expr)) return false;
  }
  for (const GeneratedColumnStep& step : prepared.generated) {
    if (!same_on_every_evaluation(*step.expr)) return false;
  }
  return true;
}

SqlResult<std::uint64_t> insert_rows_apart(txn::WriteTxn& txn, Catalog& catalog,
                                           const InsertStmt& insert, const PreparedInsert& prepared,
                                           std::span<const std::span<const Value>> param_sets,
                                           const LentThreads& lent,
                                           std::uint64_t& changes_before_set,
                                           const PrepareSets& prepare) {
  // Resolved here: the lookup consults the thread's own scopes.
  const TableSchema* found = get_table(catalog, prepared.table);
  if (found == nullptr) return std::unexpected(SqlError::table_not_found(insert.table));
  const TableSchema& table = *found;
  const std::vector<Expr>& source = std::get<InsertSource::Values>(insert.source.node).rows.front();
  const buffer::CancelFlag* cancel = txn.cancel.get();
  const std::size_t count = param_sets.size();
  const std::size_t width = table.columns.size();

  // Made on this thread, filled by the runs: each run writes only its own sets' places.
  std::vector<Value> values(count * width);
  std::vector<MadeRow> rows(count);
  std::vector<MadeRun> runs((count + kSetsPerRun - 1) / kSetsPerRun);
  StatementSlots context = capture_statement_slots();
  // Nothing is being evaluated here; a run evaluates under contexts of its own.
  context.current_eval_context = nullptr;
  const auto make_run = [&](std::size_t index) {
    MadeRun& run = runs[index];
    const std::size_t begin = index * kSetsPerRun;
    const std::size_t end = std::min(count, begin + kSetsPerRun);
    // Nothing thrown leaves the run, which may be on a lent thread: the row it stopped
    // at fails instead.
    try {
      if (prepare) prepare(begin, end);
      StatementSlots slots = context;
      CarriedStatementSlots carried(slots);
      std::vector<Value> row;
      std::vector<Value> key_values;
      std::vector<std::uint8_t> key;
      std::vector<std::uint8_t> stored;
      for (std::size_t i = begin; i < end; ++i) {
        if (buffer::is_cancelled(cancel)) {
          run.error = interrupted_error();
          return;
        }
        const StatementParamsScope params(param_sets[i]);
        const InsertRowBuilder builder{table,
                                       prepared.columns,
                                       prepared.targets,
                                       prepared.defaults,
                                       prepared.generated,
                                       param_sets[i],
                                       cancel,
                                       prepared.has_checks};
        if (auto built = builder.build(source, row); !built) {
          run.error = std::move(built.error());
          return;
        }
        key_values.clear();
        for (std::uint16_t position : table.primary_key) key_values.push_back(row[position]);
        if (auto encoded = encode_primary_key(key_values, key); !encoded) {
          run.error = std::move(encoded.error());
          return;
        }
        if (auto encoded = encode_built_row(table, prepared.row_template, row, stored); !encoded) {
          run.error = std::move(encoded.error());
          return;
        }
        if (i == begin) {
          // Room for the run's rows, if they are about the size of its first.
          run.bytes.reserve((end - begin) * (key.size() + stored.size()) * 5 / 4);
        }
        rows[i].key_at = run.bytes.size();
        rows[i].key_size = key.size();
        rows[i].row_size = stored.size();
        run.bytes.insert(run.bytes.end(), key.begin(), key.end());
        run.bytes.insert(run.bytes.end(), stored.begin(), stored.end());
        std::move(row.begin(), row.end(), values.begin() + static_cast<std::ptrdiff_t>(i * width));
        ++run.made;
      }
    } catch (...) {
      run.error = SqlError::storage(StorageError::internal("making an inserted row failed"));
    }
  };
  // Stores each row as soon as its run is made, while the lent threads make the runs after.
  txn::RunPipeline pipeline(runs.size(), make_run, lent);

  const RowContext context_of_rows{&row_expression_evaluator(), cancel};
  std::vector<Value> key_values;
  std::optional<std::int64_t> lowest_key;
  std::uint64_t affected = 0;
  for (std::size_t i = 0; i < count; ++i) {
    changes_before_set = txn.change_count;
    if (txn.cancelled()) return std::unexpected(interrupted_error());
    pipeline.wait_for(i / kSetsPerRun);
    const MadeRow& made = rows[i];
    const MadeRun& run = runs[i / kSetsPerRun];
    if (i % kSetsPerRun >= run.made) return std::unexpected(*run.error);
    const std::span<const Value> row(values.data() + i * width, width);
    const std::span<const std::uint8_t> key(run.bytes.data() + made.key_at, made.key_size);
    const std::span<const std::uint8_t> stored(key.data() + key.size(), made.row_size);
    key_values.clear();
    for (std::uint16_t position : table.primary_key) key_values.push_back(row[position]);
    auto present = txn::table_insert_or_get(txn, table.name, key, stored);
    if (!present) return std::unexpected(SqlError::storage(present.error()));
    if (present->has_value()) return std::unexpected(SqlError::duplicate_key());
    if (!table.indexes.empty()) {
      const IndexEntryHints hints{key, prepared.index_trees};
      if (auto indexed = insert_index_entries(txn, table, row, key_values, context_of_rows, hints);
          !indexed) {
        return std::unexpected(indexed.error());
      }
    }
    if (prepared.single_integer_key && key_values[0].tag() == ValueTag::Integer) {
      const std::int64_t k = key_values[0].as_integer();
      lowest_key = lowest_key ? std::min(*lowest_key, k) : k;
    }
    ++affected;
  }
  record_insert_effect(catalog, table.name, false, prepared.single_integer_key, lowest_key,
                       affected);
  return affected;
}

}  // namespace keldorn::sql
