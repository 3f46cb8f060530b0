// The per-entry work of a top-k walk, shared by the snapshot and write-transaction
// drivers. In storage order (the ORDER BY is the leading key column ascending under
// BINARY) the first k entries that pass the filter are the answer and the walk stops
// there; otherwise every passing entry is offered to the bounded buffer. Errors are
// kept and stop the walk; the flag is read on the first entry and every 256th.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/topk_plan.h"
#include "keldorn-sql/executor/topk/topk_buffer.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

struct RawTopKEntry {
  std::vector<std::uint8_t> key_bytes;
  std::vector<std::uint8_t> value_bytes;
};

// Rows arrive from the key order already sorted as the plan asks.
bool topk_in_storage_order(const TopKPlan& plan, const TableSchema& table);

class TopKCollector {
 public:
  TopKCollector(const TopKPlan& plan, const TableSchema& table, const buffer::CancelFlag* cancel);

  // True to go on; false once k entries are held in storage order, or on an error.
  bool on_entry(std::span<const std::uint8_t> key, std::span<const std::uint8_t> value);

  // The error that stopped the walk, if any.
  const std::optional<SqlError>& error() const { return error_; }

  // The kept entries in ORDER BY order.
  SqlResult<std::vector<RawTopKEntry>> take_entries();

 private:
  bool fail(SqlError error);
  // Counts the entry (the flag is read on the first and every 256th) and tests the
  // pushed filter: whether the entry passes, or none when the walk stops (k is 0, or
  // an error, which is kept).
  std::optional<bool> admit(std::span<const std::uint8_t> key, std::span<const std::uint8_t> value);
  // In storage order: a passing entry is kept as it is, until k are held.
  bool topk_filter_row(std::span<const std::uint8_t> key, std::span<const std::uint8_t> value);
  // Otherwise: a passing entry's ORDER BY key is decoded and offered to the buffer.
  bool topk_push_row(std::span<const std::uint8_t> key, std::span<const std::uint8_t> value);

  const TopKPlan& plan_;
  const TableSchema& table_;
  const buffer::CancelFlag* cancel_;
  bool storage_order_;
  std::uint64_t seen_ = 0;
  std::vector<RawTopKEntry> raw_;
  TopKBuffer buffer_;
  std::optional<SqlError> error_;
};

}  // namespace keldorn::sql
