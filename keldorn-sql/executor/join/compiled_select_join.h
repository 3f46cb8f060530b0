// The join stage of a compiled SELECT over stored tables, on a read snapshot. It reads
// every joined table (each source after the first) and builds its join table once per
// commit generation, keeping both in the statement's join cache while they hold at most
// 262144 values and 16 MiB (charged as the result cache charges rows) in all; then it reads the
// first table (one point read when the WHERE clause fixes its whole primary key, else the part of
// it the WHERE clause narrows it to, as the interpreted join does), joins left-deep clause by
// clause and hands the rows to the grouping and projection stage, which applies WHERE (less
// the conjuncts the joins' keys decided) and the rest.
// Rows, order, names and errors are those of the interpreted join.
//
// The first run in a commit generation declines, leaving the run to the interpreted
// join, which reads a small left side's partners by key: whole joined tables are read
// only for a statement that runs again before the next commit, so a statement run once
// between writes costs what it did interpreted. Joined tables whose row counts alone pass
// the values kept are not read at all, and their generation's runs decline: a listing of
// a few rows joined to a table of a million would otherwise read the million once per
// generation and statement. Once a build holds more than is kept (its bytes), every later
// run of its generation declines too, rather than read whole tables per run; the next
// generation builds again. A build's reads fill a cache that outlives the
// statement and are not charged to the statement's read budget; the first table's are.
//
// The cache slot's lock is held from the lookup through the reads of the joined tables
// and the building of their join tables, and released before the first table is read.
// Entries are immutable and shared; a run keeps the entry it took even when another run
// replaces it. A failed or interrupted build leaves the slot as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/generation_cache.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/executor/join/join_plan.h"
#include "keldorn-sql/executor/join/join_table.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

inline constexpr std::size_t kJoinCacheMaxValues = 262144;
inline constexpr std::size_t kJoinCacheMaxBytes = std::size_t{16} << 20;

struct JoinCacheEntry {
  // Per JOIN clause, its table's rows as read.
  std::vector<std::vector<Row>> inner_rows;
  // Per JOIN clause, the table built over its inner rows.
  std::vector<JoinTable> tables;
  std::uint64_t generation = 0;
};

using JoinCache = GenerationCache<JoinCacheEntry>;

// `from` reads a snapshot (the caller routes a write transaction's runs elsewhere);
// `select` is the SELECT the plan was compiled from. `$n` of the first table's key are
// read from the calling thread's statement context.
// None when this run is the interpreted join's.
SqlResult<std::optional<QueryResult>> compiled_select_join(const TableReader& from,
                                                           const JoinPlan& plan,
                                                           JoinCache& join_cache,
                                                           const SelectStmt& select);

}  // namespace keldorn::sql
