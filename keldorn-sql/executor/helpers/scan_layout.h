// The decode program of one table for one set of needed columns, built once per
// statement or index build and applied to every row: which key components to take
// from the stored key, which cells to read from the row value (in one forward pass
// over the physical slots), which DEFAULTs stand in for cells that rows written
// before an ADD COLUMN lack, and which VIRTUAL columns to compute from what was
// decoded. Beside the needed lists it keeps the "other" lists, everything not needed,
// so a row decoded for a filter can be completed later. A layout owns what it holds
// and never reads the table schema again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/row_projection.h"
#include "keldorn-sql/encoding/row_template.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/relation/column_values.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

struct KeyColumnSlot {
  std::size_t component = 0;  // index within the stored key
  std::size_t position = 0;   // column position in the row
  friend bool operator==(const KeyColumnSlot&, const KeyColumnSlot&) = default;
};

struct MissingColumnDefault {
  std::size_t slot = 0;
  std::size_t position = 0;
  ExprPtr default_expr;
  std::string name;
  DataType type;
  bool nullable = true;
};

struct VirtualColumn {
  ExprPtr expr;
  std::size_t position = 0;
  DataType type;
  bool nullable = true;
  // EvaluatedForm when the expression has none of the linear shapes.
  GeneratedForm form;
};

class ColumnScanLayout final : public ScanLayout {
 public:
  std::vector<KeyColumnSlot> key_columns;
  std::vector<std::size_t> value_slots;
  std::vector<std::size_t> value_columns;
  // value_slots read into value_columns at fixed offsets, for the rows it fits.
  std::optional<RowTemplate> value_template;
  std::vector<KeyColumnSlot> other_key_columns;
  std::vector<std::size_t> other_value_slots;
  std::vector<std::size_t> other_value_columns;
  std::vector<MissingColumnDefault> defaults;
  std::vector<MissingColumnDefault> other_defaults;
  std::vector<VirtualColumn> virtual_columns;
  // The VIRTUAL columns not needed, computed only when a row is completed whole.
  std::vector<VirtualColumn> other_virtual_columns;
  ColumnMap column_map;
  std::vector<std::size_t> needed;
  std::size_t column_count = 0;
  std::size_t key_column_count = 0;
  bool strict = false;

  // decode_scan_row_vec through this layout.
  SqlResult<void> decode(std::span<const std::uint8_t> key, std::span<const std::uint8_t> row,
                         std::vector<Value>& values, const RowContext& context) const override;
};

// The layout over `needed` (positions below the column count). VIRTUAL columns pull in
// the columns their expressions read. Never fails.
ColumnScanLayout build_scan_layout(const TableSchema& table, std::span<const std::size_t> needed);

// The layout without `positions`: what remains to decode once they are filled. The
// "other" lists, the column map and the counts stay as they are.
ColumnScanLayout restrict_scan_layout(ColumnScanLayout layout,
                                      std::span<const std::size_t> positions);

// The first column named by a Column or QualifiedColumn (qualifier ignored), ASCII
// case-insensitively; none for any other expression.
std::optional<std::size_t> table_column_position(const Expr& expr, const TableSchema& table);

// column * n, n * column, column + column, (column * n) + m, (n * column) + m over
// integer literals; EvaluatedForm for every other shape.
GeneratedForm match_linear_column_expr(const Expr& expr, const TableSchema& table);

}  // namespace keldorn::sql
