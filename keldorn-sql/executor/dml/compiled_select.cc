/*
 * Compiles a SELECT into an optional scan, join or set-operation stage and keeps the last suitable
 * result. A run on a plain snapshot first tries the cache, which matches on generation and
 * parameters; on a miss it computes through a stage or the general executor and stores the answer.
 * The compiled object is shared and const, so the cache entry is read and replaced under its
 * mutex. A point lookup is kept as raw key and row bytes and rebuilt on a hit, other results as
 * finished rows.
 */
#include "keldorn-sql/executor/dml/compiled_select.h"

#include <algorithm>
#include <mutex>

#include "keldorn-sql/executor/dml/plan_single_table_access.h"
#include "keldorn-sql/executor/helpers/compile_check.h"
#include "keldorn-sql/executor/helpers/scan_layout_memo.h"
#include "keldorn-sql/executor/helpers/value_charge.h"
#include "keldorn-sql/executor/helpers/walk_statement_exprs.h"
#include "keldorn-sql/executor/helpers/window_calls.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {

namespace {

bool names_stored_table(const Catalog& catalog, const std::string& name) {
  std::string lowered = ascii_lower(name);
  // Views are ruled out first, because their rows come from a body or a materialised copy rather
  // than from a table the statement reads directly.
  if (get_view(catalog, lowered) != nullptr || get_matview(catalog, lowered) != nullptr) {
    return false;
  }
  return committed_table(catalog, lowered) != nullptr;
}

// Every row comes from one stored table read by the statement's own FROM, without a
// subquery reading more.
bool reads_one_stored_table(const Catalog& catalog, const SelectStmt& select) {
  if (select.from_subquery || select.from_args || select.from_json_table) return false;
  if (!select.joins.empty() || !select.from || !names_stored_table(catalog, *select.from)) {
    return false;
  }
  return !select_contains_subquery(select);
}

bool has_window_item(const SelectStmt& select) {
  for (const SelectItem& item : select.columns) {
    if (item.kind == SelectItem::Kind::Expr && contains_window_function(item.expr)) return true;
  }
  return false;
}

}  // namespace

// An estimate for the cache limit, not a measurement: each column name costs its length plus 24,
// so "id" counts 26, and each parameter costs 32 plus its value's charge.
std::size_t estimated_result_bytes(std::span<const Value> params, const QueryResult& result) {
  std::size_t total = 0;
  for (const std::string& column : result.columns) total += column.size() + 24;
  for (const Value& param : params) total += 32 + charge_value_bytes(param);
  for (const Row& row : result.rows) total += charge_row_bytes(row);
  return total;
}

std::shared_ptr<const CompiledSelect> CompiledSelect::compile(const Catalog& catalog,
                                                              const Statement& statement) {
  auto compiled = std::make_shared<CompiledSelect>();
  const auto* query = statement.get_if<SelectQuery>();
  if (query == nullptr) return compiled;
  // Only a single SELECT without a WITH list can have a scan or join stage; a compound without one
  // can have a set-operation stage.
  const bool plain = query->ctes.empty() && query->body.kind() == SelectBody::Kind::Select;
  if (plain) {
    const SelectStmt& select = *std::get<Box<SelectStmt>>(query->body.node);
    CompiledScanStage stage = plan_single_table_access(catalog, select);
    // A count of a stored table's entries evaluates nothing of a row and reads only
    // committed data: it may be kept, and nothing more of the statement need be told.
    if (std::holds_alternative<CatalogCountScan>(stage)) {
      compiled->cache_on_ = true;
      compiled->one_stored_table_ = true;
    }
    if (!std::holds_alternative<std::monostate>(stage)) {
      compiled->scan_ = std::make_unique<const CompiledScanStage>(std::move(stage));
    }
    // cache_on_ can be true here only through the count branch above, so the remaining analysis is
    // skipped.
    if (compiled->cache_on_) return compiled;
    compiled->one_stored_table_ = reads_one_stored_table(catalog, select);
    // A join with a subquery or a window function in its select list gets no stage.
    // compile_select_sources may decline as well; join_ then stays null and runs go to the general
    // executor.
    if (!select.joins.empty() && !select_contains_subquery(select) && !has_window_item(select)) {
      if (std::optional<JoinPlan> plan = compile_select_sources(catalog, select)) {
        auto join = std::make_unique<JoinStage>();
        join->join_plan = std::make_shared<const JoinPlan>(std::move(*plan));
        compiled->join_ = std::move(join);
      }
    }
  } else if (query->ctes.empty() && query->body.kind() == SelectBody::Kind::Compound) {
    const CompoundSelect& compound = *std::get<Box<CompoundSelect>>(query->body.node);
    if (std::optional<CompiledSetOp> plan = compile_set_op_plan(catalog, compound)) {
      auto set_op = std::make_unique<SetOpStage>();
      set_op->set_op_plan = std::make_shared<const CompiledSetOp>(std::move(*plan));
      compiled->set_op_ = std::move(set_op);
    }
  }
  // Whether results may be kept is decided apart from the stages, so a query without any stage can
  // still be served from the cache.
  CompileCheckContext check{catalog, {}, {}};
  compiled->cache_on_ = is_compilable_query(check, *query);
  return compiled;
}

const CompiledScanStage& CompiledSelect::scan_stage() const {
  // A static value, so the returned reference stays valid for an object that has no scan stage.
  static const CompiledScanStage kAbsent;
  return scan_ ? *scan_ : kAbsent;
}

// Looks for a kept answer; nullopt is a miss. With `lend`, a finished result is handed over
// through the shared pointer and the return value is a bare ok(); a point hit leaves `lend` alone
// and returns its rows directly.
std::optional<SqlResult<ExecutionResult>> CompiledSelect::cached(
    std::uint64_t generation, std::span<const Value> params,
    std::shared_ptr<const QueryResult>* lend) const {
  std::lock_guard lock(result_cache_.mutex);
  std::optional<ResultCacheEntry>& entry = result_cache_.entry;
  // The sizes are compared first because the loop below indexes both lists by the run's parameter
  // count.
  if (!entry || entry->generation != generation || entry->params.size() != params.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (!identical(params[i], entry->params[i])) return std::nullopt;
  }
  if (!entry->point) {
    if (lend == nullptr) return ExecutionResult::query(entry->result);
    // The shared copy is made on the first lent hit and reused by later ones. A new entry resets
    // this pointer, while earlier holders keep their own reference.
    if (!entry->lent) entry->lent = std::make_shared<const QueryResult>(entry->result);
    *lend = entry->lent;
    return ExecutionResult::ok();
  }
  std::span<const std::uint8_t> bytes = entry->bytes;
  std::optional<std::span<const std::uint8_t>> value;
  // Without a stored row the value stays absent, and the rebuild answers as the original miss did.
  if (entry->found) value = bytes.subspan(entry->key_size);
  // A hit reads nothing from storage, so, like a kept result, it polls no flag.
  auto rebuilt = point()->rebuild(PointLookup::Read{bytes.first(entry->key_size), value}, nullptr);
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  return ExecutionResult::query(std::move(*rebuilt));
}

// Prepares the single entry for a result and returns it, or null when the result is too large. The
// caller must hold the mutex and fill in the remaining fields before releasing it, since
// parameters and generation already name the new result.
CompiledSelect::ResultCacheEntry* CompiledSelect::admit(std::uint64_t generation,
                                                        std::span<const Value> params,
                                                        const QueryResult& result) const {
  // A result refused in this generation is not measured again.
  if (result_cache_.refused_generation == generation) return nullptr;
  const bool fits = result.rows.size() <= kResultCacheMaxRows &&
                    estimated_result_bytes(params, result) <= kResultCacheMaxBytes;
  if (!fits) {
    // The refusal holds for the whole generation, whatever the parameters; a new generation is
    // measured afresh.
    result_cache_.refused_generation = generation;
    return nullptr;
  }
  // Assigned over the kept entry, so its buffers are reused rather than rebuilt.
  std::optional<ResultCacheEntry>& entry = result_cache_.entry;
  if (!entry) entry.emplace();
  entry->params.assign(params.begin(), params.end());
  entry->generation = generation;
  return &*entry;
}

void CompiledSelect::store_cached_result(std::uint64_t generation, std::span<const Value> params,
                                         const QueryResult& result) const {
  std::lock_guard lock(result_cache_.mutex);
  ResultCacheEntry* entry = admit(generation, params, result);
  if (entry == nullptr) return;
  entry->point = false;
  entry->result = result;
  // A copy lent from the previous entry must not be served for this one.
  entry->lent.reset();
}

// Keeps what the lookup read instead of its rows; `result` serves only to measure the size.
void CompiledSelect::store_cached_point(std::uint64_t generation, std::span<const Value> params,
                                        const PointLookup::Read& read,
                                        const QueryResult& result) const {
  std::lock_guard lock(result_cache_.mutex);
  ResultCacheEntry* entry = admit(generation, params, result);
  if (entry == nullptr) return;
  entry->point = true;
  // The rows of an earlier finished result are released, as a point hit does not look at them.
  entry->result = QueryResult();
  entry->lent.reset();
  // Key and row in one buffer: one copy into room that stays from entry to entry.
  std::span<const std::uint8_t> value = read.value.value_or(std::span<const std::uint8_t>());
  // A 4-byte key and a 10-byte row make 14 bytes: key_size is 4, and a hit takes the first 4 as
  // the key and the rest as the row.
  entry->bytes.resize(read.key.size() + value.size());
  std::copy(read.key.begin(), read.key.end(), entry->bytes.begin());
  std::copy(value.begin(), value.end(), entry->bytes.begin() + read.key.size());
  entry->key_size = read.key.size();
  // Kept apart from the bytes, because a missing row and an empty row value both add nothing to
  // the buffer.
  entry->found = read.value.has_value();
}

// Each result is built in the object returned, and each function returns one named
// result, so no layer moves it on.
SqlResult<ExecutionResult> CompiledSelect::compute(const SelectQuery& query,
                                                   std::span<const Value> params,
                                                   const CompiledRun& run,
                                                   const PointLookup::ReadObserver* seen) const {
  // Holds an empty QueryResult from the start, so stages and the lookup can write into it through
  // std::get.
  SqlResult<ExecutionResult> out{std::in_place, ExecutionResult{QueryResult{}}};
  // A stage's answer, put into `out`: true when it answered (rows or an error), false when
  // it declined.
  auto stage_answered = [&out](SqlResult<std::optional<QueryResult>> rows) {
    if (!rows) {
      out = std::unexpected(std::move(rows.error()));
      return true;
    }
    // Declining leaves `out` untouched, so the next stage or the general executor can still fill
    // it.
    if (!*rows) return false;
    std::get<QueryResult>(out->node) = std::move(**rows);
    return true;
  };
  const PointLookup* lookup = point();
  if (lookup == nullptr) {
    // Compiled stages run only on a snapshot without an overlay; a write transaction or an overlay
    // goes on to the general executor.
    if (const txn::ReadTxn* snapshot = run.from.snapshot();
        scan_ && snapshot != nullptr && !snapshot->overlay()) {
      const SelectStmt& select = *std::get<Box<SelectStmt>>(query.body.node);
      // The scans build the layouts of a filter once per compiled statement, as the
      // general executor's do.
      ScanLayoutMemoScope scope(&layouts_);
      if (stage_answered(execute_compiled_scan(*scan_, run.from, select, params))) return out;
    }
    if (const txn::ReadTxn* snapshot = run.from.snapshot();
        (join_ || set_op_) && snapshot != nullptr && !snapshot->overlay()) {
      if (stage_answered(set_op_
                             ? compiled_select_set_operation(run.from, *set_op_->set_op_plan,
                                                             set_op_->set_op_cache)
                             : compiled_select_join(run.from, *join_->join_plan, join_->join_cache,
                                                    *std::get<Box<SelectStmt>>(query.body.node)))) {
        return out;
      }
    }
    out = general(run);
    return out;
  }
  auto answered = lookup->run(run.from, params, std::get<QueryResult>(out->node), seen);
  if (!answered) {
    out = std::unexpected(std::move(answered.error()));
  } else if (!*answered) {
    // Assigning the whole result discards anything the lookup wrote before it declined.
    out = general(run);
  }
  return out;
}

SqlResult<ExecutionResult> CompiledSelect::general(const CompiledRun& run) const {
  // The layout memo belongs to this compiled statement, so it is opened only when all rows come
  // from one stored table.
  if (!one_stored_table_) return run.general();
  ScanLayoutMemoScope scope(&layouts_);
  return run.general();
}

SqlResult<ExecutionResult> CompiledSelect::compute_and_store(const SelectQuery& query,
                                                             std::span<const Value> params,
                                                             const CompiledRun& run,
                                                             std::uint64_t generation) const {
  // Set once the lookup has handed over its read, so that the same answer is not stored a second
  // time as finished rows.
  bool offered = false;
  auto keep = [&](const PointLookup::Read& read, const QueryResult& rows) {
    store_cached_point(generation, params, read, rows);
    offered = true;
  };
  PointLookup::ReadObserver seen = keep;
  SqlResult<ExecutionResult> result = compute(query, params, run, &seen);
  // Errors are never kept. A lookup that declined has offered nothing, so the general executor's
  // rows are stored here instead.
  if (result && !offered) {
    if (const auto* rows = std::get_if<QueryResult>(&result->node))
      store_cached_result(generation, params, *rows);
  }
  return result;
}

// Answers several parameter sets with one point lookup. False means nothing was run here and the
// caller must execute the sets another way.
SqlResult<bool> CompiledSelect::run_point_each(const TableReader& from,
                                               std::span<const std::span<const Value>> param_sets,
                                               std::span<QueryResult> results) const {
  const PointLookup* lookup = point();
  const txn::ReadTxn* snapshot = from.snapshot();
  // A lookup that reads the statement context is refused, since this call carries parameters only
  // as explicit sets.
  if (lookup == nullptr || lookup->reads_statement_context() || snapshot == nullptr ||
      snapshot->overlay()) {
    return false;
  }
  if (!cache_on_ || param_sets.empty()) return lookup->run_each(from, param_sets, results);
  const std::uint64_t generation = snapshot->generation();
  auto keep = [&](const PointLookup::Read& read, const QueryResult& rows) {
    // The cache has a single entry, filed under the last set's parameters, so the read passed in
    // has to belong to that last set.
    store_cached_point(generation, param_sets.back(), read, rows);
  };
  PointLookup::ReadObserver seen = keep;
  return lookup->run_each(from, param_sets, results, &seen);
}

SqlResult<ExecutionResult> CompiledSelect::execute(const Statement& statement,
                                                   std::span<const Value> params,
                                                   const CompiledRun& run) const {
  const auto* query = statement.get_if<SelectQuery>();
  if (query == nullptr) {
    return std::unexpected(SqlError::unsupported("CompiledSelect received non-SELECT statement"));
  }
  txn::ReadTxn* snapshot = run.from.snapshot();
  // Without a snapshot, with an overlay, or with caching off, the cache is neither read nor
  // written.
  if (snapshot == nullptr || !cache_on_ || snapshot->overlay()) return compute(*query, params, run);
  // Taken once and used for both the lookup and the store, so an answer is filed under the
  // generation it was read from.
  std::uint64_t generation = snapshot->generation();
  if (auto hit = cached(generation, params, run.lend)) return std::move(*hit);
  return compute_and_store(*query, params, run, generation);
}

}  // namespace keldorn::sql
