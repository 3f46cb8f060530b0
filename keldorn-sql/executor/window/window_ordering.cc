/*
 * Sorts the input rows for window calls and splits them into partitions and peer groups. The
 * WindowOrderings constructor maps calls with the same key columns to one shared WindowOrdering,
 * ordering_of computes it on first use, and release_after empties it once its last user is done.
 * Callers are expected to process calls in ascending order and to release each one after use.
 * same_order_keys and peer_group_spans then read the stored keys to find rows that tie under ORDER
 * BY.
 */
#include "keldorn-sql/executor/window/window_ordering.h"

#include <map>
#include <optional>
#include <tuple>

#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/aggregate/aggregate_call.h"
#include "keldorn-sql/executor/helpers/order_comparators.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/index_sort.h"

namespace keldorn::sql {
namespace {

// (position, collation, descending, nulls first) per key, partition keys first.
using Signature =
    std::pair<std::size_t, std::vector<std::tuple<std::size_t, std::uint8_t, bool, bool>>>;

// An explicit COLLATE wins over the collation derived from the expression; codes above 2 are
// treated as 0.
std::uint8_t term_collation(const Expr& e, const ColumnMap& columns) {
  std::uint8_t code = explicit_collation(e);
  if (code == kNoCollation) code = derived_collation(e, columns);
  return code <= 2 ? code : 0;
}

// Looks through COLLATE wrappers, because the signature records the collation separately. An empty
// result means the key is not a plain column and cannot be matched with another call's key.
std::optional<std::size_t> as_column_ref(const Expr& e, const ColumnMap& columns) {
  const Expr* at = &e;
  while (const auto* c = at->get_if<Expr::Collate>()) at = &*c->expr;
  if (const auto* ref = at->get_if<Expr::InputRef>()) return ref->index;
  if (const auto* column = at->get_if<Expr::Column>()) {
    auto position = columns.resolve_column(column->name);
    if (position) return *position;
  }
  return std::nullopt;
}

// One key that is not a plain column makes the whole call unshareable. The frame is not part of
// the signature, so calls that differ only in their frame share an ordering.
std::optional<Signature> signature_of(const WindowCall& call, const ColumnMap& columns) {
  Signature s;
  // The count separates PARTITION BY a ORDER BY b from PARTITION BY a, b, whose key lists can
  // otherwise be identical.
  s.first = call.partition_by.size();
  for (const Expr& e : call.partition_by) {
    auto position = as_column_ref(e, columns);
    if (!position) return std::nullopt;
    // The last flag has to agree with compute, which puts nulls first for partition terms.
    s.second.emplace_back(*position, term_collation(e, columns), false, true);
  }
  for (const OrderByItem& item : call.order_by) {
    auto position = as_column_ref(item.expr, columns);
    if (!position) return std::nullopt;
    s.second.emplace_back(*position, term_collation(item.expr, columns), item.descending,
                          effective_nulls_first(item));
  }
  return s;
}

bool keys_differ(const Value& a, const Value& b, std::uint8_t collation) {
  return compare_values_collated(collation, a, b) != 0;
}

// Evaluates the keys of each row, sorts row indices by them and cuts the sorted sequence into
// partitions. Partition terms come before ORDER BY terms in terms, collations and keys alike, so
// one index serves all three.
SqlResult<void> compute(WindowOrdering& ordering, const WindowCall& call, std::span<const Row> rows,
                        const ColumnMap& columns, const buffer::CancelFlag* cancel,
                        const SlotSource* applier) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  ordering.partition_terms = call.partition_by.size();
  for (const Expr& e : call.partition_by) {
    OrderByItem term;
    term.expr = e;
    term.nulls_first = true;
    ordering.terms.push_back(std::move(term));
  }
  ordering.terms.insert(ordering.terms.end(), call.order_by.begin(), call.order_by.end());
  for (const OrderByItem& term : ordering.terms) {
    ordering.collations.push_back(term_collation(term.expr, columns));
  }
  const std::size_t n = rows.size();
  const std::size_t width = ordering.terms.size();
  // A call with neither PARTITION BY nor ORDER BY has width 0, which must not reach the division.
  if (width != 0 && n > SIZE_MAX / width) {
    return std::unexpected(SqlError::invalid_value("window temporary size overflow"));
  }
  ordering.keys.resize(n);
  for (std::size_t r = 0; r < n; ++r) {
    if (r % 256 == 0 && buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    EvalContext context;
    context.columns = &columns;
    context.row = rows[r];
    context.cancel = cancel;
    // Keys stay in input row order; sorting moves only the indices in sorted_rows, so a key is
    // looked up by input row.
    Row& key = ordering.keys[r];
    key.reserve(width);
    for (const OrderByItem& term : ordering.terms) {
      auto value = eval_expr(term.expr, EvalCall{context, applier});
      if (!value) return std::unexpected(std::move(value.error()));
      key.push_back(std::move(*value));
    }
  }
  ordering.sorted_rows = identity_positions(n);
  // Without keys the rows keep their input order.
  if (width != 0) {
    CancellationPoll poll(cancel);
    auto sorted = sort_row_indices(
        ordering.sorted_rows,
        [&](std::uint64_t a, std::uint64_t b) {
          return compare_order_by_rows(ordering.keys[a], ordering.keys[b], ordering.terms,
                                       ordering.collations);
        },
        poll);
    if (!sorted) return std::unexpected(std::move(sorted.error()));
  }
  std::size_t start = 0;
  for (std::size_t p = 1; p < n; ++p) {
    if (p % 256 == 0 && buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    const Row& here = ordering.keys[ordering.sorted_rows[p]];
    const Row& before = ordering.keys[ordering.sorted_rows[p - 1]];
    // Comparing neighbours is enough because partition keys sort first, which puts equal ones side
    // by side. Sorted keys a, a, b give the half-open ranges (0, 2) and (2, 3). With no partition
    // terms the loop finds no boundary.
    for (std::size_t t = 0; t < ordering.partition_terms; ++t) {
      if (keys_differ(here[t], before[t], ordering.collations[t])) {
        ordering.partitions.emplace_back(start, p);
        start = p;
        break;
      }
    }
  }
  // Closes the last partition, which no key change ends. Empty input yields no partitions at all.
  if (n > 0) ordering.partitions.emplace_back(start, n);
  // Set last, so an ordering that failed midway is not taken for a finished one.
  ordering.computed = true;
  return {};
}

}  // namespace

WindowOrderings::WindowOrderings(std::span<const WindowCall> calls, const ColumnMap& columns)
    : calls_(calls) {
  std::map<Signature, std::size_t> shared;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    std::optional<Signature> signature = signature_of(calls[k], columns);
    std::size_t index = orderings_.size();
    if (signature) {
      // emplace keeps an existing entry, so a repeated signature leads back to the first ordering.
      // If calls 0 and 2 match and call 1 differs, the calls map to orderings 0, 1, 0.
      auto [found, inserted] = shared.emplace(std::move(*signature), index);
      if (!inserted) index = found->second;
    }
    if (index == orderings_.size()) orderings_.emplace_back();
    // k rises, so the final write is the highest call index using this ordering.
    orderings_[index].last_user = k;
    ordering_of_call_.push_back(index);
  }
}

SqlResult<const WindowOrdering*> WindowOrderings::ordering_of(std::size_t call,
                                                              std::span<const Row> rows,
                                                              const ColumnMap& columns,
                                                              const buffer::CancelFlag* cancel,
                                                              const SlotSource* applier) {
  WindowOrdering& ordering = orderings_[ordering_of_call_[call]];
  // Later calls reuse the first result without looking at rows again, so the same rows must be
  // passed each time.
  if (!ordering.computed) {
    if (auto done = compute(ordering, calls_[call], rows, columns, cancel, applier); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  return &ordering;
}

void WindowOrderings::release_after(std::size_t call) {
  WindowOrdering& ordering = orderings_[ordering_of_call_[call]];
  // An earlier user must not clear the ordering while a later call still needs it.
  if (ordering.last_user != call) return;
  const std::size_t last_user = ordering.last_user;
  // Frees the keys and sorted indices. Pointers handed out by ordering_of now see an empty
  // ordering.
  ordering = WindowOrdering{};
  ordering.last_user = last_user;
}

// Takes full key rows and skips the partition terms at their head. Without ORDER BY nothing is
// compared, so all rows of a partition are peers.
bool same_order_keys(const WindowOrdering& ordering, std::span<const Value> a,
                     std::span<const Value> b) {
  for (std::size_t t = ordering.partition_terms; t < ordering.terms.size(); ++t) {
    if (keys_differ(a[t], b[t], ordering.collations[t])) return false;
  }
  return true;
}

// Gives each position the first and last position of its peer group, counted within the partition.
// The last one is inclusive, unlike partition ranges: keys 10, 10, 20 give {0, 1}, {0, 1}, {2, 2}.
SqlResult<std::vector<PeerSpan>> peer_group_spans(const WindowOrdering& ordering,
                                                  std::span<const std::uint64_t> positions,
                                                  const buffer::CancelFlag* cancel) {
  const std::size_t n = positions.size();
  std::vector<PeerSpan> spans(n);
  std::size_t first = 0;
  // Runs one step past the end so that the last group is closed as well; q == n is tested first,
  // which keeps positions[n] from being read.
  for (std::size_t q = 0; q <= n; ++q) {
    if (q % 256 == 0 && buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    const bool boundary =
        q == n || (q > 0 && !same_order_keys(ordering, ordering.keys[positions[q]],
                                             ordering.keys[positions[q - 1]]));
    if (!boundary) continue;
    for (std::size_t p = first; p < q; ++p) spans[p] = PeerSpan{first, q - 1};
    first = q;
  }
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return spans;
}

}  // namespace keldorn::sql
