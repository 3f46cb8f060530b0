// How a plain scan (a select list over one table and nothing else) turns each stored
// entry straight into its output row, decided once before the walk: the whole row as
// stored, chosen cells at precomputed offsets for a one-column-key table, a column
// pick over a partial decode, or simple expressions over a partial decode. A select
// list with anything else gets no plan, and the caller takes its general path, which
// also reports names that do not exist.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/encoding/row_projection.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

// One-column key; every projected column is the key or a stored column without a
// DEFAULT, read through `plan` (its template first).
struct SingleKeyColumnsProjection {
  std::optional<std::size_t> key_output;
  std::vector<std::size_t> value_slots;    // ascending
  std::vector<std::size_t> value_outputs;  // parallel to value_slots
  bool key_is_integer = false;
  // The key at output 0 and the cells after it in slot order.
  bool key_then_cells = false;
  std::vector<std::size_t> positions;
  ProjectionPlan plan;
};

struct ColumnsProjection {
  std::vector<std::size_t> positions;
  std::shared_ptr<const ColumnScanLayout> layout;  // null: whole rows
  bool distinct = true;
};

struct WholeRowProjection {
  WholeRowPlan plan;  // a layout only with VIRTUAL columns
};

struct ExpressionsProjection {
  ColumnMap column_map;
  std::vector<Expr> exprs;
  std::shared_ptr<const ColumnScanLayout> layout;  // null: whole rows
};

using ScanProjection = std::variant<SingleKeyColumnsProjection, ColumnsProjection,
                                    WholeRowProjection, ExpressionsProjection>;

// True for literals, column references and operators, IS [NOT] NULL, IS DISTINCT FROM,
// IN lists, BETWEEN, CASE and COALESCE over such (the JSON path tests excluded).
bool is_plain_scan_expr(const Expr& expr);

std::optional<ScanProjection> compile_plain_projection(std::span<const SelectItem> items,
                                                       const TableSchema& table);

// A wildcard gives every column name; an expression its alias, else its SQL text.
std::vector<std::string> select_output_names(std::span<const SelectItem> items,
                                             std::span<const ColumnSchema> columns);

// The output row of one stored entry. `scratch` is reused between rows.
SqlResult<Row> project_scan_row(const ScanProjection& projection, const TableSchema& table,
                                std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> row, std::vector<Value>& scratch,
                                const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
