/*
 * Answers an ORDER BY on a vector distance by measuring the table's rows during one scan, without
 * an index. The visit callback decodes a row, drops it if the WHERE condition fails, turns its
 * distance into one double and offers both to a heap of at most LIMIT + OFFSET rows. After the
 * scan the heap gives up its rows in ascending order, the offset is cut from the front, and only
 * what is left is projected. The sequence number given to each offered row keeps equal distances
 * in scan order.
 */
#include "keldorn-sql/executor/ann_topk/exec_vector_topk.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/ann_topk/vector_row_reader.h"
#include "keldorn-sql/executor/helpers/scan_layout_select.h"
#include "keldorn-sql/executor/helpers/select_projection.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/condition_truth.h"
#include "keldorn-sql/types/data_type.h"
#include "keldorn-sql/types/index_sort.h"

namespace keldorn::sql {

namespace {

struct VectorTopKEntry {
  Row values;
  double sort_key = 0;
  std::uint64_t seq = 0;
};

// Equal distances fall back to scan order, so no two rows of a scan tie: two rows at 0.5 with seq
// 3 and 7 come out 3 first. Comparing keys rather than raw doubles gives NaN a place too, which
// the heap algorithms need for a strict ordering.
bool entry_less(const VectorTopKEntry& a, const VectorTopKEntry& b) {
  const auto ka = total_order_key(a.sort_key);
  const auto kb = total_order_key(b.sort_key);
  return ka != kb ? ka < kb : a.seq < b.seq;
}

// A wrapped sum would make the heap far too small: 2^64 - 1 plus 2 would come out as 1. The
// maximum keeps every row instead.
std::uint64_t vector_topk_saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

// Whether a NULL cosine distance comes from a vector of norm 0 rather than a NULL
// operand: both operands evaluate to vectors.
SqlResult<bool> zero_norm_distance(const Expr& order, const EvalContext& context) {
  const auto* op = order.get_if<Expr::BinaryOp>();
  if (op == nullptr || op->op != BinaryOperator::VectorCosine) return false;
  auto left = eval_expr(*op->left, context);
  if (!left) return std::unexpected(std::move(left.error()));
  auto right = eval_expr(*op->right, context);
  if (!right) return std::unexpected(std::move(right.error()));
  return left->tag() == ValueTag::Vector && right->tag() == ValueTag::Vector;
}

class VectorTopKHeap {
 public:
  explicit VectorTopKHeap(std::uint64_t k) : k_(k) {}

  // The front is the worst row kept, so one comparison decides whether a newcomer gets in. With k
  // = 2 and keys 0.9, 0.4, 0.7, the third row beats 0.9 and replaces it. A later row with the same
  // key as the front is turned away, because its seq is higher.
  void offer(VectorTopKEntry entry) {
    auto worse = [](const VectorTopKEntry& a, const VectorTopKEntry& b) {
      return entry_less(a, b);
    };
    // With k = 0 this never holds and nothing is stored, which is why the other branch checks for
    // emptiness before it reads front().
    if (entries_.size() < k_) {
      entries_.push_back(std::move(entry));
      std::push_heap(entries_.begin(), entries_.end(), worse);
    } else if (!entries_.empty() && entry_less(entry, entries_.front())) {
      std::pop_heap(entries_.begin(), entries_.end(), worse);
      entries_.back() = std::move(entry);
      std::push_heap(entries_.begin(), entries_.end(), worse);
    }
  }

  // The kept rows ascending by the entry order.
  SqlResult<std::vector<Row>> take_sorted(const buffer::CancelFlag* cancel) {
    // Stays the identity when sort_heap orders entries_ itself. With a cancel flag this index list
    // is sorted instead, through a sort that can poll, and entries_ keeps its places until the
    // rows are moved out.
    std::vector<std::uint64_t> order(entries_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (cancel == nullptr) {
      std::sort_heap(entries_.begin(), entries_.end(), entry_less);
    } else {
      if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
      CancellationPoll poll(cancel);
      auto cmp = [&](std::uint64_t a, std::uint64_t b) {
        if (entry_less(entries_[a], entries_[b])) return std::weak_ordering::less;
        if (entry_less(entries_[b], entries_[a])) return std::weak_ordering::greater;
        return std::weak_ordering::equivalent;
      };
      if (auto s = sort_row_indices(order, cmp, poll); !s) return std::unexpected(s.error());
    }
    std::vector<Row> rows;
    rows.reserve(entries_.size());
    CancellationPoll poll(cancel);
    for (std::uint64_t at : order) {
      if (rows.size() % 256 == 0) {
        if (auto s = poll.check(); !s) return std::unexpected(s.error());
      }
      rows.push_back(std::move(entries_[at].values));
    }
    entries_.clear();
    return rows;
  }

 private:
  std::uint64_t k_;
  std::vector<VectorTopKEntry> entries_;
};

}  // namespace

SqlResult<QueryResult> exec_vector_topk(const VectorOrderMatch& match, const TableReader& from,
                                        const TableSchema& table, const SelectStmt& select) {
  const buffer::CancelFlag* cancel = from.cancel();
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  const std::uint64_t k = vector_topk_saturating_add(static_cast<std::uint64_t>(match.limit),
                                                     static_cast<std::uint64_t>(match.offset));
  // An infinity in place of NULL lets the ordinary key comparison position it: below every finite
  // distance with NULLs first, above them with NULLs last.
  const double null_key = match.nulls_first ? -std::numeric_limits<double>::infinity()
                                            : std::numeric_limits<double>::infinity();
  const ColumnMap columns = build_column_map(table.columns);
  auto layout = select_scan_layout(table, select, cancel);
  if (!layout) return std::unexpected(std::move(layout.error()));
  const VectorRowReader reader(table, *layout, cancel);
  VectorTopKHeap heap(k);
  std::uint64_t seq = 0;
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> value) -> SqlResult<bool> {
    auto row = reader.decode(key, value);
    if (!row) return std::unexpected(std::move(row.error()));
    EvalContext context;
    context.columns = &columns;
    context.row = *row;
    context.cancel = cancel;
    if (match.where_clause) {
      auto keep = eval_expr(*match.where_clause, context);
      if (!keep) return std::unexpected(std::move(keep.error()));
      if (!condition_truth(*keep)) return true;
    }
    auto distance = eval_expr(match.order_expr, context);
    if (!distance) return std::unexpected(std::move(distance.error()));
    double sort_key = 0;
    switch (distance->tag()) {
      case ValueTag::Null: {
        // The operands are evaluated a second time only for a NULL distance. A zero-norm vector
        // gets +infinity whatever the NULL ordering, so with NULLs first it still goes to the end
        // while a NULL vector goes to the start.
        auto zero = zero_norm_distance(match.order_expr, context);
        if (!zero) return std::unexpected(std::move(zero.error()));
        sort_key = *zero ? std::numeric_limits<double>::infinity() : null_key;
        break;
      }
      case ValueTag::Integer:
        sort_key = static_cast<double>(distance->as_integer());
        break;
      case ValueTag::Real:
        sort_key = distance->as_real();
        break;
      default:
        return std::unexpected(SqlError::invalid_value(
            fmt::format("ORDER BY vector distance produced a non-numeric {}",
                        fmt_data_type(DataType::of(distance->tag())))));
    }
    // The row is moved only here, after the filter and the distance have read it; seq counts just
    // the rows that passed the filter.
    heap.offer(VectorTopKEntry{std::move(*row), sort_key, seq++});
    return true;
  };
  if (auto walked = from.visit_table_rows(table.name, visit); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  auto rows = heap.take_sorted(cancel);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const auto offset = static_cast<std::uint64_t>(match.offset);
  // Guards the erase below against running past the end. For LIMIT 2 OFFSET 3 the heap keeps up to
  // 5 rows: if 4 matched, one is left, and if 3 or fewer matched, none.
  if (offset >= rows->size()) {
    rows->clear();
  } else {
    rows->erase(rows->begin(), rows->begin() + static_cast<std::ptrdiff_t>(offset));
  }
  if (rows->size() > static_cast<std::uint64_t>(match.limit)) rows->resize(match.limit);
  return project_select_rows(table.columns, select.columns, std::move(*rows), cancel, nullptr);
}

}  // namespace keldorn::sql
