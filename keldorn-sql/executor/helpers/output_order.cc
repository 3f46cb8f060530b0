/*
 * Carries a result through ORDER BY, OFFSET and LIMIT. Terms are first resolved to an output
 * position or left to their expression, each with its collation. Rows are then sorted through a
 * separate vector of key rows, one per row and one value per term, and finally trimmed. Sorting
 * has to come before trimming, or the limit would keep the wrong rows.
 */
#include "keldorn-sql/executor/helpers/output_order.h"

#include <fmt/format.h>

#include <string>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/types/index_sort.h"
#include "keldorn-sql/executor/helpers/order_comparators.h"
#include "keldorn-sql/executor/helpers/take_rows_in_order.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

using base::ascii_lower;

}  // namespace

SqlResult<std::vector<OrderTerm>> resolve_order_terms(std::span<const OrderByItem> items,
                                                      const OutputColumns& output,
                                                      const ColumnMap& output_map,
                                                      const ColumnMap& input_map) {
  std::vector<OrderTerm> terms;
  terms.reserve(items.size());
  for (const OrderByItem& item : items) {
    OrderTerm term;
    term.descending = item.descending;
    term.nulls_first = item.nulls_first;
    if (item.output_ordinal) {
      // The stored ordinal is zero-based and the message adds one: with two output columns,
      // ordinal 2 fails and is reported as position 3.
      if (*item.output_ordinal >= output.names.size()) {
        return std::unexpected(SqlError::invalid_value(
            fmt::format("ORDER BY position {} out of range", *item.output_ordinal + 1)));
      }
      term.output_position = *item.output_ordinal;
    } else if (item.output_name) {
      auto position = output_map.resolve_column(ascii_lower(*item.output_name));
      if (!position) return std::unexpected(std::move(position.error()));
      term.output_position = *position;
    }
    if (term.output_position) {
      // A term that names an output column takes that column's collation; any other is an
      // expression over the input, so its collation is derived from the input columns.
      term.collation = output.collations[*term.output_position];
    } else {
      const std::uint8_t c = expr_collation(item.expr, input_map);
      term.collation = c == kNoCollation ? 0 : c;
    }
    terms.push_back(term);
  }
  return terms;
}

std::weak_ordering compare_key_rows(std::span<const Value> a, std::span<const Value> b,
                                    std::span<const OrderTerm> terms) {
  for (std::size_t i = 0; i < terms.size() && i < a.size() && i < b.size(); ++i) {
    const OrderTerm& t = terms[i];
    // Same default as effective_nulls_first, repeated because OrderTerm is a different type.
    const bool nulls_first = t.nulls_first.value_or(!t.descending);
    auto c = compare_sort_keys(a[i], b[i], t.descending, nulls_first, t.collation);
    if (c != 0) return c;
  }
  return std::weak_ordering::equivalent;
}

SqlResult<void> sort_by_key_rows(std::vector<Row>& rows, std::vector<Row>& keys,
                                 std::span<const OrderTerm> terms,
                                 const buffer::CancelFlag* cancel) {
  // Positions are sorted instead of rows, and the comparator reads `keys` through them, so `keys`
  // must stay intact until the sort is done. Each position of `rows` needs a key row at the same
  // index.
  std::vector<std::uint64_t> order = identity_positions(rows.size());
  CancellationPoll poll(cancel);
  auto cmp = [&](std::uint64_t x, std::uint64_t y) {
    return compare_key_rows(keys[x], keys[y], terms);
  };
  if (auto r = sort_row_indices(order, cmp, poll); !r) return r;
  // Keys and rows are rearranged by the same permutation, which keeps each key beside its row for
  // the caller. Both inputs are replaced only after both steps succeed.
  auto sorted_keys = take_rows_in_order(std::move(keys), order, order.size(), cancel);
  if (!sorted_keys) return std::unexpected(std::move(sorted_keys.error()));
  auto sorted_rows = take_rows_in_order(std::move(rows), order, order.size(), cancel);
  if (!sorted_rows) return std::unexpected(std::move(sorted_rows.error()));
  rows = std::move(*sorted_rows);
  keys = std::move(*sorted_keys);
  return {};
}

SqlResult<std::uint64_t> eval_row_count_limit(const Expr& expr, const buffer::CancelFlag* cancel) {
  auto v = eval_const_expr(expr, cancel);
  if (!v) return std::unexpected(std::move(v.error()));
  // NULL is not an Integer either, so LIMIT NULL is a type mismatch and does not mean unlimited.
  if (v->tag() != ValueTag::Integer) {
    return std::unexpected(SqlError::type_mismatch("INTEGER", fmt_data_type(value_data_type(*v))));
  }
  // Negative counts become 0 before the unsigned cast, which would otherwise turn -1 into a huge
  // count. So LIMIT -1 keeps no rows and OFFSET -1 skips none.
  return v->as_integer() < 0 ? 0 : static_cast<std::uint64_t>(v->as_integer());
}

SqlResult<void> apply_offset_limit(std::vector<Row>& rows, const std::optional<Expr>& offset,
                                   const std::optional<Expr>& limit,
                                   const buffer::CancelFlag* cancel) {
  if (offset) {
    auto n = eval_row_count_limit(*offset, cancel);
    if (!n) return std::unexpected(std::move(n.error()));
    // Testing against the size first keeps the erase range within the vector, however large the
    // offset.
    if (*n >= rows.size()) {
      rows.clear();
    } else {
      rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  }
  // The limit counts what the offset left: of ten rows, OFFSET 3 LIMIT 5 keeps those at positions
  // 3 to 7. It is evaluated even when no rows remain, so a bad limit still fails.
  if (limit) {
    auto n = eval_row_count_limit(*limit, cancel);
    if (!n) return std::unexpected(std::move(n.error()));
    // Only ever shrinks; resizing to a larger count would append empty rows.
    if (*n < rows.size()) rows.resize(*n);
  }
  return {};
}

}  // namespace keldorn::sql
