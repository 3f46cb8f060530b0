#include "keldorn-sql/executor/ann_topk/vector_row_reader.h"

#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"

namespace keldorn::sql {

SqlResult<Row> VectorRowReader::decode(std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> value) const {
  if (layout_) {
    // Room for the distance the ranking appends, so that the row is never moved to grow.
    Row row;
    row.reserve(layout_->column_count + 1);
    row.resize(layout_->column_count);
    if (auto decoded = decode_scan_row(*layout_, key, value, row, cancel_); !decoded) {
      return std::unexpected(std::move(decoded.error()));
    }
    return row;
  }
  return decode_row(table_, key, value, RowContext{&row_expression_evaluator(), cancel_});
}

}  // namespace keldorn::sql
