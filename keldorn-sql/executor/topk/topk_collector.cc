/*
 * Receives the entries of a table walk one by one and keeps those that can belong to the first k.
 * The constructor settles the path once: raw copies in walk order when key order already answers
 * the ORDER BY, otherwise decoded sort keys offered to the bounded buffer. Both paths start with
 * the same admission test, and a false return ends the walk, with the kept error telling a failure
 * from a complete result. The entries are moved out at the end, so they can be taken once, after
 * the walk.
 */
#include "keldorn-sql/executor/topk/topk_collector.h"

#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/pushed_predicate_matches.h"
#include "keldorn-sql/executor/topk/decode_topk_key.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

bool topk_in_storage_order(const TopKPlan& plan, const TableSchema& table) {
  // The column bound is tested here because the lookup below indexes with it. Failing a test costs
  // speed and not correctness, since the buffer path sorts by the decoded key.
  if (plan.key_source != KeySource::Key || plan.key_position != 0 || plan.descending ||
      plan.collation != 0 || plan.column >= table.columns.size()) {
    return false;
  }
  ValueTag tag = table.columns[plan.column].data_type.tag;
  return tag != ValueTag::Interval && tag != ValueTag::Array && tag != ValueTag::Vector;
}

// The plan, the table and the flag are referred to and not copied, so they must outlive the
// collector.
TopKCollector::TopKCollector(const TopKPlan& plan, const TableSchema& table,
                             const buffer::CancelFlag* cancel)
    : plan_(plan),
      table_(table),
      cancel_(cancel),
      storage_order_(topk_in_storage_order(plan, table)),
      buffer_(plan.k, plan.descending, plan.nulls_first, plan.collation) {}

bool TopKCollector::fail(SqlError error) {
  error_ = std::move(error);
  return false;
}

std::optional<bool> TopKCollector::admit(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> value) {
  if ((seen_++ & 0xFF) == 0 && buffer::is_cancelled(cancel_)) {
    fail(interrupted_error());
    return std::nullopt;
  }
  // Needed before an entry is stored: topk_filter_row appends first and compares the size
  // afterwards, so with k at 0 it would keep one entry.
  if (plan_.k == 0) return std::nullopt;
  if (plan_.filter.empty()) return true;
  auto passes = pushed_predicate_matches(plan_.filter, key, value, cancel_);
  if (!passes) {
    fail(std::move(passes.error()));
    return std::nullopt;
  }
  return *passes;
}

bool TopKCollector::topk_filter_row(std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> value) {
  const std::optional<bool> admitted = admit(key, value);
  if (!admitted) return false;
  if (!*admitted) return true;
  raw_.push_back(RawTopKEntry{{key.begin(), key.end()}, {value.begin(), value.end()}});
  // With k = 3 the third passing entry is stored and the call returns false, so the walk ends
  // without visiting a fourth.
  return raw_.size() < plan_.k;
}

bool TopKCollector::topk_push_row(std::span<const std::uint8_t> key,
                                  std::span<const std::uint8_t> value) {
  const std::optional<bool> admitted = admit(key, value);
  if (!admitted) return false;
  if (!*admitted) return true;
  // The key is decoded after the filter has passed, so rejected entries skip that work.
  auto sort_key =
      decode_topk_key(plan_, table_, key, value, RowContext{&row_expression_evaluator(), cancel_});
  if (!sort_key) return fail(std::move(sort_key.error()));
  buffer_.offer(std::move(*sort_key), key, value);
  return true;
}

bool TopKCollector::on_entry(std::span<const std::uint8_t> key,
                             std::span<const std::uint8_t> value) {
  return storage_order_ ? topk_filter_row(key, value) : topk_push_row(key, value);
}

SqlResult<std::vector<RawTopKEntry>> TopKCollector::take_entries() {
  if (storage_order_) return std::move(raw_);
  auto sorted = buffer_.take_sorted(cancel_);
  if (!sorted) return std::unexpected(std::move(sorted.error()));
  std::vector<RawTopKEntry> out;
  out.reserve(sorted->size());
  for (SortItem& item : *sorted) {
    out.push_back(RawTopKEntry{std::move(item.key_bytes), std::move(item.value_bytes)});
  }
  return out;
}

}  // namespace keldorn::sql
