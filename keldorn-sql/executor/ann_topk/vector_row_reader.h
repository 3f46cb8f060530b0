// What the vector top-k executors share per row: decoding through the SELECT's scan
// layout (or whole rows when it needs none), the executor's predicate truth rule, and
// the IEEE 754 total order of distances. Read-only after construction.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <span>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

class VectorRowReader {
 public:
  VectorRowReader(const TableSchema& table, std::shared_ptr<const ColumnScanLayout> layout,
                  const buffer::CancelFlag* cancel)
      : table_(table), layout_(std::move(layout)), cancel_(cancel) {}

  // A row decoded through the layout has room for one value more, the distance.
  SqlResult<Row> decode(std::span<const std::uint8_t> key,
                        std::span<const std::uint8_t> value) const;

 private:
  const TableSchema& table_;
  std::shared_ptr<const ColumnScanLayout> layout_;
  const buffer::CancelFlag* cancel_;
};

// The position of a distance in the IEEE 754 total order, as a signed integer.
inline std::int64_t total_order_key(double distance) {
  const auto bits = std::bit_cast<std::int64_t>(distance);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace keldorn::sql
