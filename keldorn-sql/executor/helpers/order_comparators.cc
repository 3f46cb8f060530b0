/*
 * Orders rows for ORDER BY in three forms: evaluated key rows, one column read in place, and one
 * column with text folded beforehand. All three place NULLs first through the same helper, compare
 * the remaining pair, and invert that result for DESC. The index-based forms take row positions,
 * so a sort can permute integers while the rows stay put. The spans they hold are borrowed and
 * must outlive the sort.
 */
#include "keldorn-sql/executor/helpers/order_comparators.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "keldorn-sql/types/collation.h"
#include "keldorn-sql/types/value_order.h"

namespace keldorn::sql {

namespace {

// Applied only to pairs of non-NULL values; flipping a placed NULL would undo an explicit NULLS
// FIRST or NULLS LAST.
std::weak_ordering invert(std::weak_ordering r) {
  if (r < 0) return std::weak_ordering::greater;
  if (r > 0) return std::weak_ordering::less;
  return r;
}

// A NULL on either side, placed; nullopt when both are non-NULL.
std::optional<std::weak_ordering> place_nulls(bool a_null, bool b_null, bool nulls_first) {
  if (a_null && b_null) return std::weak_ordering::equivalent;
  if (a_null) return nulls_first ? std::weak_ordering::less : std::weak_ordering::greater;
  if (b_null) return nulls_first ? std::weak_ordering::greater : std::weak_ordering::less;
  return std::nullopt;
}

// Bytes of the common prefix decide, compared as unsigned; on a tie the shorter string comes
// first, so "ab" precedes "abc". An empty string ties on the prefix and is then decided by length
// alone.
std::weak_ordering compare_folded(const std::string& a, const std::string& b) {
  std::size_t common = std::min(a.size(), b.size());
  int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.size() <=> b.size();
}

}  // namespace

bool effective_nulls_first(const OrderByItem& term) {
  return term.nulls_first.value_or(!term.descending);
}

std::weak_ordering compare_sort_keys(const Value& a, const Value& b, bool descending,
                                     bool nulls_first, std::uint8_t collation) noexcept {
  // Returning here keeps NULLs out of both the value comparison and the inversion below. For 3
  // against 7 under DESC, the comparison gives less and the inversion gives greater, so 7 sorts
  // first.
  if (auto placed = place_nulls(a.is_null(), b.is_null(), nulls_first)) return *placed;
  std::weak_ordering r =
      a.tag() == ValueTag::Text && b.tag() == ValueTag::Text
          ? compare_text_collated(static_cast<Collation>(collation), a.as_text(), b.as_text())
          : compare_values(a, b);
  return descending ? invert(r) : r;
}

std::weak_ordering compare_order_by_rows(std::span<const Value> left, std::span<const Value> right,
                                         std::span<const OrderByItem> terms,
                                         std::span<const std::uint8_t> collations) noexcept {
  // The shortest of the three lengths bounds the loop, so no index runs past a row. With no terms
  // at all, every pair of rows is equivalent.
  std::size_t count = std::min({terms.size(), left.size(), right.size()});
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t collation = i < collations.size() ? collations[i] : 0;
    std::weak_ordering r = compare_sort_keys(left[i], right[i], terms[i].descending,
                                             effective_nulls_first(terms[i]), collation);
    if (r != 0) return r;
  }
  return std::weak_ordering::equivalent;
}

// The comparators are noexcept and cannot report a malformed row, so the widths are checked up
// front. A row of one value under two terms would otherwise tie on the second term without any
// error.
SqlResult<void> check_key_rows(std::span<const Row> key_rows, std::size_t term_count) {
  for (const Row& key_row : key_rows) {
    if (key_row.size() != term_count) {
      return std::unexpected(SqlError::plan(
          fmt::format("a sort key row holds {} values for {} ORDER BY terms (internal error)",
                      key_row.size(), term_count)));
    }
  }
  return {};
}

// No collation is consulted, which is why single_key_column turns away NOCASE and RTRIM columns.
// `column` must be valid in every row, since it is indexed unchecked.
std::weak_ordering cmp_rows_single_key(const SingleKeyOrder& order, std::uint64_t i,
                                       std::uint64_t j) noexcept {
  const Value& a = order.rows[i][order.column];
  const Value& b = order.rows[j][order.column];
  if (auto placed = place_nulls(a.is_null(), b.is_null(), order.nulls_first)) return *placed;
  std::weak_ordering r = compare_values(a, b);
  return order.descending ? invert(r) : r;
}

std::weak_ordering SingleKeyOrder::operator()(std::uint64_t i, std::uint64_t j) const noexcept {
  return cmp_rows_single_key(*this, i, j);
}

CachedSortKey cached_sort_key(const Value& v, std::uint8_t collation) {
  if (v.is_null()) return CachedSortKey{CachedSortKey::Null{}};
  if (v.tag() != ValueTag::Text) return CachedSortKey{CachedSortKey::Unusable{}};
  std::string scratch;
  // The folded view may point into `scratch` or the value itself, so the key takes its own string
  // before the local buffer goes away.
  std::string_view folded = fold_text(static_cast<Collation>(collation), v.as_text(), scratch);
  return CachedSortKey{std::string(folded)};
}

std::weak_ordering cmp_rows_cached_key(const CachedKeyOrder& order, std::uint64_t i,
                                       std::uint64_t j) noexcept {
  const CachedSortKey& ka = order.keys[i];
  const CachedSortKey& kb = order.keys[j];
  bool a_null = std::holds_alternative<CachedSortKey::Null>(ka.key);
  bool b_null = std::holds_alternative<CachedSortKey::Null>(kb.key);
  if (auto placed = place_nulls(a_null, b_null, order.nulls_first)) return *placed;
  const auto* a_text = std::get_if<std::string>(&ka.key);
  const auto* b_text = std::get_if<std::string>(&kb.key);
  // The folded strings count only when both sides have one. Text against an Integer has one
  // Unusable key, so both original values are compared, the same outcome compare_sort_keys gives
  // for a mixed pair.
  std::weak_ordering r =
      a_text != nullptr && b_text != nullptr
          ? compare_folded(*a_text, *b_text)
          : compare_values(order.rows[i][order.column], order.rows[j][order.column]);
  return order.descending ? invert(r) : r;
}

std::weak_ordering CachedKeyOrder::operator()(std::uint64_t i, std::uint64_t j) const noexcept {
  return cmp_rows_cached_key(*this, i, j);
}

}  // namespace keldorn::sql
