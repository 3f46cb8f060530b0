// The direct ways of an UPDATE: rows rewritten from their stored bytes without the
// per-row index and key work, for a table with no indexes, no CHECKs and no SET on a
// primary-key column, whose rows are found by a full walk, a key lookup or a key
// range. An exact key range whose assigned and STORED generated columns are all
// fixed-width and NOT NULL streams: each row is rewritten inside its leaf while the
// walk visits it, a row whose encoding changes length set aside and written after the
// walk. Every other case collects the new versions and writes them as one batch.
// Everything goes through the write transaction's operations, which count each change
// or poison the transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/target_rows.h"
#include "keldorn-sql/executor/helpers/update_assignments.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/planner/scan_plan.h"
#include "keldorn-txn/sql_hooks.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

enum class UpdateWay : std::uint8_t { Streaming, Collected, RowByRow };

// The way an UPDATE of `table` with these SET targets takes under `plan`.
UpdateWay choose_update_way(const TableSchema& table, std::span<const ResolvedSet> sets,
                            const ScanPlan& plan);

struct DirectUpdate {
  txn::WriteTxn& txn;
  const TableSchema& table;
  const ColumnMap& columns;
  std::span<const ResolvedSet> sets;
  const Expr* where = nullptr;
};

// Whether the direct ways can change `table` under these SET targets at all.
bool direct_update_possible(const TableSchema& table, std::span<const ResolvedSet> sets);

// The rows changed by the streaming or collected way `way` under `plan`.
SqlResult<std::uint64_t> apply_update_direct(const DirectUpdate& update, const ScanPlan& plan,
                                             UpdateWay way);

// Rows already chosen, each with its per-row SET values (in target order), rewritten and
// written as one batch, as the collected way writes them; the WHERE is not applied.
SqlResult<std::uint64_t> update_chosen_rows_direct(const DirectUpdate& update,
                                                   std::span<const KeyedRow> targets,
                                                   std::span<const Row> row_values);

// The per-row SET values of a row, in SET order, into `values`, computed over its old
// version.
using RowValuesFor = txn::FunctionRef<SqlResult<void>(std::span<const Value> old_row, Row& values)>;

// The rows an exact plan reaches (a key lookup or key range that says all the WHERE
// says, or a full walk for no WHERE), each rewritten with its per-row SET values; the
// whole batch is written after the last row's values are computed, so those values see
// the table as it was before the statement.
SqlResult<std::uint64_t> update_exact_rows_direct(const DirectUpdate& update, const ScanPlan& plan,
                                                  const RowValuesFor& values_for);

}  // namespace keldorn::sql
