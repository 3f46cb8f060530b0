/*
 * Removes duplicate rows in place, keeping the first of each and their order. Rows are compared
 * through normalized copies held in a hash set, so the kept rows retain their original values, and
 * an optional parallel list of keys is compacted in step.
 */
#include "keldorn-sql/executor/group/distinct_rows.h"

#include <unordered_set>
#include <utility>

#include "keldorn-sql/executor/aggregate/key_normalization.h"
#include "keldorn-sql/json/cancellation_poll.h"
#include "keldorn-sql/types/value_hash.h"

namespace keldorn::sql {
namespace {

// Rows equal under RowKeyEq must hash alike, or the set would let duplicates through.
struct RowKeyHash {
  std::size_t operator()(const Row& row) const noexcept {
    ValueHasher h;
    for (const Value& v : row) hash_value(v, h);
    return h.finish();
  }
};
struct RowKeyEq {
  bool operator()(const Row& a, const Row& b) const noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!value_eq(a[i], b[i])) return false;
    }
    return true;
  }
};

Row collated_key_row(const Row& row, std::span<const std::uint8_t> collations) {
  Row key;
  key.reserve(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    // Columns beyond the end of `collations` use 0.
    key.push_back(normalize_value_deep(row[i], i < collations.size() ? collations[i] : 0));
  }
  return key;
}

}  // namespace

SqlResult<void> keep_distinct_rows(std::vector<Row>& rows, std::vector<Row>* keys,
                                   std::span<const std::uint8_t> collations,
                                   const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  if (auto r = poll.check(); !r) return r;
  // A key list of another length can't be paired with the rows and is left untouched.
  const bool with_keys = keys != nullptr && keys->size() == rows.size();
  std::unordered_set<Row, RowKeyHash, RowKeyEq> seen;
  seen.reserve(std::min<std::size_t>(rows.size(), 1024));
  std::size_t out = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Stopping here leaves the rows partly moved, so they are not usable after an error.
    if (auto r = poll.step(); !r) return r;
    if (!seen.insert(collated_key_row(rows[i], collations)).second) continue;
    // For A, B, A, C the second A is skipped and C moves from 3 to 2; rows already in place aren't
    // moved onto themselves.
    if (out != i) {
      rows[out] = std::move(rows[i]);
      if (with_keys) (*keys)[out] = std::move((*keys)[i]);
    }
    ++out;
  }
  rows.resize(out);
  if (with_keys) keys->resize(out);
  return poll.check();
}

void dedupe_output_rows(std::vector<Row>& rows, std::span<const std::uint8_t> collations) {
  (void)keep_distinct_rows(rows, nullptr, collations, nullptr);
}

}  // namespace keldorn::sql
