/*
 * Turns a WHERE clause into a callable that decodes an entry's referenced columns into a reused
 * row and runs the filter on it, passing decode errors on.
 */
#include "keldorn-sql/executor/topk/topk_where_filter.h"

#include <memory>
#include <optional>
#include <vector>

#include "keldorn-sql/executor/helpers/row_filter.h"
#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"

namespace keldorn::sql {
namespace {

struct WhereTest {
  WhereTest(const TableSchema& table, const Expr& where)
      : layout(build_scan_layout(table, referenced_columns(where, table.columns))),
        filter(where, layout.column_map, nullptr) {}
  // The filter points into the layout.
  WhereTest(const WhereTest&) = delete;
  WhereTest& operator=(const WhereTest&) = delete;

  // Must stay declared before the filter: members are built in declaration order, and the filter's
  // constructor reads the layout's column map.
  ColumnScanLayout layout;
  RowFilter filter;
  std::vector<Value> row;
};

}  // namespace

TopKRowFilter topk_where_filter(const TableSchema& table, const Expr& where) {
  // Shared ownership lets the closure be copied although WhereTest cannot be; the copies then
  // share one row buffer.
  auto test = std::make_shared<WhereTest>(table, where);
  return [test](std::span<const std::uint8_t> key,
                std::span<const std::uint8_t> value) -> SqlResult<bool> {
    if (auto ok = decode_scan_row_vec(test->layout, key, value, test->row, nullptr); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    return test->filter.passes(test->row);
  };
}

}  // namespace keldorn::sql
