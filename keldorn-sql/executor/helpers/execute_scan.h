// Runs one access plan over one table, on a read snapshot or inside a write
// transaction, and hands back the rows that pass the whole WHERE clause, whole (short
// rows completed from DEFAULTs, VIRTUAL columns computed), in the plan's order:
// key order for full, prefix and range walks, index order for an index walk,
// primary-key byte order for an inverted-index search. Only the entries a plan covers
// are read: a prefix walk stops at the first key outside it, a range walk at the first
// key past an upper bound, an index walk at the first entry past its range. Under a
// WHERE clause its columns are decoded first and the rest only for rows that pass; a
// clause the stored cells answer (Integer comparisons, NULL tests) is decided without
// decoding, and a passing entry decodes only what the caller asks for.
//
// A constant IN list of the WHERE clause is probed through one hashed set built per
// call; when one pins a single INTEGER key column, only the rows under its keys are
// read, in key order, instead of the plan's walk (a point lookup is kept).
//
// An exact plan (a key lookup or key range whose bounds are every conjunct of the
// clause) tests the clause by its bounds alone; the clause is not evaluated again. The
// rows of an index walk are always tested by the clause.
//
// A row cap ends a full, prefix or range walk once that many rows passed; an index
// walk whose entries come in primary-key order then collects keys in batches of 32 to
// 256, so a small LIMIT reads few entries. Other walks ignore the cap.
// Several operators call this entry point, implemented in scan/execute_scan.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/executor/helpers/scan_projection.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-txn/sql_hooks.h"

namespace keldorn::sql {

SqlResult<std::vector<Row>> execute_scan(const TableReader& from, const TableSchema& table,
                                         const Expr* where, std::optional<std::uint64_t> row_cap,
                                         const ScanPlan& plan);

// The same decoding only the `columns` positions (sorted; with what their VIRTUAL
// columns read); the others hold NULL.
SqlResult<std::vector<Row>> execute_scan(const TableReader& from, const TableSchema& table,
                                         const Expr* where, std::optional<std::uint64_t> row_cap,
                                         const ScanPlan& plan,
                                         std::span<const std::size_t> columns);

// The same with each passing entry turned straight into its output row through
// `projection`, so no whole row is built for it.
SqlResult<std::vector<Row>> execute_scan_projected(const TableReader& from,
                                                   const TableSchema& table, const Expr* where,
                                                   std::optional<std::uint64_t> row_cap,
                                                   const ScanPlan& plan,
                                                   const ScanProjection& projection);

// Each row execute_scan would return, decoded the same way (only the `columns`
// positions), handed to `visitor` in the same order instead of being collected, so
// the walk holds one row at a time. The row is valid during the call only; the
// visitor's failure ends the walk with it.
using ScannedRowVisitor = txn::FunctionRef<SqlResult<void>(std::span<const Value> row)>;
SqlResult<void> visit_scan_rows(const TableReader& from, const TableSchema& table,
                                const Expr* where, const ScanPlan& plan,
                                std::span<const std::size_t> columns, ScannedRowVisitor visitor);

// How many entries an index walk covers, counted up to `cap` (the walk stops there).
SqlResult<std::uint64_t> count_index_entries(const TableReader& from, const TableSchema& table,
                                             const ScanPlan::IndexScan& plan, std::uint64_t cap);

// The plan's bounds stand for the whole WHERE clause it was planned from.
bool plan_consumes_where(const ScanPlan& plan);

}  // namespace keldorn::sql
