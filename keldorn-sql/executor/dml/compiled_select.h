// The compiled SELECT: its stages and the general query executor behind a one-entry
// result cache. Inside a write transaction the query always runs afresh on it, seeing
// its own changes, and nothing is cached. On a read snapshot without a table overlay, a
// statement whose result depends only on the committed data and its parameters (see
// compile_check.h) answers from the cache when the snapshot's commit generation and
// every parameter (strictly identical) match; otherwise it runs and offers the result. A
// result of more than 2340 rows or an estimated 131072 bytes is refused, and after one
// refusal in a generation later offers of it are ignored. The cache has its own lock; no
// lock is held while a query runs. A SELECT of one stored table keeps a scan stage from
// compile time: a read of one row by its whole primary key, run in either transaction,
// or, on a snapshot, the plain filtered scan planned per run or the catalog's count of
// the whole table; each hands to the general executor what it cannot serve. A SELECT of
// stored tables joined keeps a join stage, and a set operation of two tables' columns a
// set-operation stage, each run on a snapshot with the inputs it keeps per commit
// generation. A SELECT that reads one stored table keeps the scan layouts its general
// runs build, so a repeated run builds none.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "keldorn-sql/executor/dml/compiled_scan_stage.h"
#include "keldorn-sql/executor/dml/compiled_set_op.h"
#include "keldorn-sql/executor/dml/compiled_statement.h"
#include "keldorn-sql/executor/helpers/point_lookup.h"
#include "keldorn-sql/executor/helpers/scan_layout_memo.h"
#include "keldorn-sql/executor/join/compiled_select_join.h"

namespace keldorn::sql {

inline constexpr std::size_t kResultCacheMaxRows = 2340;
inline constexpr std::size_t kResultCacheMaxBytes = 131072;

class CompiledSelect final : public CompiledStatement {
 public:
  static std::shared_ptr<const CompiledSelect> compile(const Catalog& catalog,
                                                       const Statement& statement);
  SqlResult<ExecutionResult> execute(const Statement& statement, std::span<const Value> params,
                                     const CompiledRun& run) const override;
  bool is_clock_free() const override { return cache_on_; }
  // A count from the catalog and a key lookup of stored cells read nothing of the
  // context; planning a scan evaluates `$n` there.
  bool runs_without_statement_context() const override {
    if (scan_ && std::holds_alternative<CatalogCountScan>(*scan_)) return true;
    const PointLookup* lookup = point();
    return lookup != nullptr && !lookup->reads_statement_context();
  }
  // By the point lookup (PointLookup::run_each), past the result cache, which is then
  // offered the last set's result as its run would have offered it; false when the
  // statement has none, it reads the statement context, the snapshot has a table overlay
  // or a key is declined.
  SqlResult<bool> run_point_each(const TableReader& from,
                                 std::span<const std::span<const Value>> param_sets,
                                 std::span<QueryResult> results) const override;
  bool caches_results() const { return cache_on_; }
  bool has_point_lookup() const { return point() != nullptr; }
  bool has_join_plan() const { return join_ != nullptr; }
  bool has_set_op_plan() const { return set_op_ != nullptr; }
  const CompiledScanStage& scan_stage() const;

 private:
  struct ResultCacheEntry {
    std::vector<Value> params;
    std::uint64_t generation = 0;
    // A point lookup's result is kept as the key and row bytes it read and rebuilt from
    // them on a hit, so a miss copies those few bytes rather than the result.
    bool point = false;
    QueryResult result;
    // The same rows, shared once for every hit that lends them; never changed, only let
    // go when the entry takes another result.
    std::shared_ptr<const QueryResult> lent;
    std::vector<std::uint8_t> bytes;  // the key, then the row when found
    std::size_t key_size = 0;
    bool found = false;
  };
  // A hit, as a copy, or lent through `lend` (set) as Ok when the entry keeps a result.
  std::optional<SqlResult<ExecutionResult>> cached(std::uint64_t generation,
                                                   std::span<const Value> params,
                                                   std::shared_ptr<const QueryResult>* lend) const;
  // The entry to fill for a result that may be kept, or null; called under the lock.
  ResultCacheEntry* admit(std::uint64_t generation, std::span<const Value> params,
                          const QueryResult& result) const;
  void store_cached_result(std::uint64_t generation, std::span<const Value> params,
                           const QueryResult& result) const;
  void store_cached_point(std::uint64_t generation, std::span<const Value> params,
                          const PointLookup::Read& read, const QueryResult& result) const;
  SqlResult<ExecutionResult> compute(const SelectQuery& query, std::span<const Value> params,
                                     const CompiledRun& run,
                                     const PointLookup::ReadObserver* seen = nullptr) const;
  // The general executor, with this statement's scan layouts installed when it reads
  // one stored table.
  SqlResult<ExecutionResult> general(const CompiledRun& run) const;
  SqlResult<ExecutionResult> compute_and_store(const SelectQuery& query,
                                               std::span<const Value> params,
                                               const CompiledRun& run,
                                               std::uint64_t generation) const;

  const PointLookup* point() const {
    const auto* key = scan_ ? std::get_if<KeyLookupScan>(&*scan_) : nullptr;
    return key != nullptr ? &key->lookup : nullptr;
  }

  bool cache_on_ = false;
  bool one_stored_table_ = false;
  // Null when absent. Held apart so that the object of a statement without a stage, as
  // most texts run once are, stays small to allocate and to free.
  std::unique_ptr<const CompiledScanStage> scan_;
  // The join stage of a SELECT of stored tables joined, and the set-operation stage of
  // a UNION, INTERSECT or EXCEPT of two tables' columns, each with the inputs it keeps
  // across runs of one commit generation; null when the statement has no such stage.
  struct JoinStage {
    std::shared_ptr<const JoinPlan> join_plan;
    mutable JoinCache join_cache;
  };
  struct SetOpStage {
    std::shared_ptr<const CompiledSetOp> set_op_plan;
    mutable SetOpCache set_op_cache;
  };
  std::unique_ptr<const JoinStage> join_;
  std::unique_ptr<const SetOpStage> set_op_;
  // Valid with the compiled statement: both are built against one catalog generation.
  ScanLayoutMemo layouts_;
  // One connection's statement runs one at a time, so readers seldom meet: a plain
  // mutex costs less than a shared one.
  struct SelectResultCache {
    std::mutex mutex;
    std::optional<ResultCacheEntry> entry;
    // The generation whose result was last refused: its later offers are ignored.
    std::optional<std::uint64_t> refused_generation;
  };
  mutable SelectResultCache result_cache_;
};

// The cache's size estimate of a result with its parameters.
std::size_t estimated_result_bytes(std::span<const Value> params, const QueryResult& result);

}  // namespace keldorn::sql
