// The read of one row by its whole primary key, settled once when a SELECT is compiled: one
// base table, a select list of that table's columns (or *; a JSON or JSONB column may be
// cast to TEXT), WHERE exactly one `key = literal` or `key = $n` (either order) for each
// key column, ANDed in any order (TEXT and INTERVAL key columns only under BINARY), and
// nothing else: no DISTINCT, grouping, ORDER BY, LIMIT, OFFSET, join or subquery. The
// output names, the decode layout of the selected columns (with every VIRTUAL column, whose
// errors the general path reports too) and the projection are kept, so a run only binds the
// key, reads the one entry (on the snapshot, or inside the write transaction seeing its own
// changes), decodes and projects. The rows, names and errors are those of the general path;
// a key value that cannot address the key column's type is declined, and the caller runs
// the general path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/key_source.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/sql_hooks.h"

namespace keldorn::sql {

class PointLookup {
 public:
  // None when the statement has any other shape.
  static std::optional<PointLookup> compile(const Catalog& catalog, const SelectStmt& select);

  // The encoded key and the stored row a run read (none when no row has the key), lent
  // for the duration of the call it is passed to.
  struct Read {
    std::span<const std::uint8_t> key;
    std::optional<std::span<const std::uint8_t>> value;
  };
  using ReadObserver = txn::FunctionRef<void(const Read&, const QueryResult&)>;

  // Fills `result` (empty on entry) and answers true, or answers false when the key value
  // is declined. `seen`, when given, is shown what a run that produced a result read,
  // beside that result.
  SqlResult<bool> run(const TableReader& from, std::span<const Value> params, QueryResult& result,
                      const ReadObserver* seen = nullptr) const;
  // `run` of every parameter set, each set's rows into its own entry of `results` (as
  // many as there are sets, each empty on entry). Every key is bound before any is read,
  // then the entries are read in key order, sharing their descent, so a run of scattered
  // keys costs about one descent per leaf. False, with nothing read, when a key value is
  // declined or cannot be bound: the caller then runs each set the general way, which
  // gives that set's answer or error. `last_seen`, when given, is shown what the last
  // set's run read, beside its result, as `run` shows it.
  SqlResult<bool> run_each(const TableReader& from,
                           std::span<const std::span<const Value>> param_sets,
                           std::span<QueryResult> results,
                           const ReadObserver* last_seen = nullptr) const;
  // The first selected value of the row the key reads (NULL when no row has it), as
  // `run` would answer it, without building a result; false when the key is declined.
  SqlResult<bool> run_first_value(const TableReader& from, std::span<const Value> params,
                                  Value& out) const;
  // The result of a read `run` showed, rebuilt from its bytes.
  SqlResult<QueryResult> rebuild(const Read& read, const buffer::CancelFlag* cancel) const;
  // A read evaluates stored expressions (the DEFAULT of a cell a short row lacks, a
  // VIRTUAL column), which may read the statement context.
  bool reads_statement_context() const;

 private:
  using IntegerKey = std::array<std::uint8_t, kMaxIntegerKeyBytes>;
  // The encoded key of a run into `key` (in `int_key` or a buffer of the thread), or
  // false when the key value cannot address the key column.
  SqlResult<bool> bind_key(std::span<const Value> params, IntegerKey& int_key,
                           std::span<const std::uint8_t>& key) const;
  // The entry a run's bound key addresses, read once the statement's flag is found
  // lowered: the key lent from `int_key` or the thread's buffer, the row from the tree
  // or `scratch`. None when the key value cannot address the key column.
  SqlResult<std::optional<Read>> read_bound(const TableReader& from, std::span<const Value> params,
                                            IntegerKey& int_key,
                                            std::vector<std::uint8_t>& scratch) const;
  SqlResult<void> build(const Read& read, const buffer::CancelFlag* cancel,
                        QueryResult& result) const;
  // Puts select item `item`'s projected `value` through that item's cast, if it has one.
  SqlResult<void> cast_selected(std::size_t item, Value& value,
                                const buffer::CancelFlag* cancel) const;

  std::string tree_;
  // In key order.
  std::vector<KeyOperand> keys_;
  std::vector<DataType> key_types_;
  ColumnScanLayout layout_;
  std::vector<std::size_t> projection_;
  // Per selected item, the type its column is cast to, if any (context_free_cast).
  std::vector<std::optional<DataType>> casts_;
  std::vector<std::string> names_;
  // The select list is every column in table order: the decoded row is the output.
  bool whole_row_ = false;
  // No column is selected twice, so the decoded values can be moved out.
  bool distinct_projection_ = false;
};

}  // namespace keldorn::sql
