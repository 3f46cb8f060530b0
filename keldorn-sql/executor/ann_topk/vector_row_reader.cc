#include "keldorn-sql/executor/ann_topk/vector_row_reader.h"

#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"

namespace keldorn::sql {

SqlResult<Row> VectorRowReader::decode(std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> value) const {
  if (layout_) return decode_scan_row_alloc(*layout_, key, value, cancel_);
  return decode_row(table_, key, value, RowContext{&row_expression_evaluator(), cancel_});
}

}  // namespace keldorn::sql
