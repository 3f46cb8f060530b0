/*
 * Tests one stored entry against a pushed comparison or range. Each test first tries to read the
 * column as a raw 64-bit integer and compare it directly; when stored_integer() gives none,
 * column_value() builds a Value for that one column and the evaluator's operators decide. The two
 * paths must agree on every integer, since which one runs depends only on how the entry is stored
 * and on the constants. Nothing is kept between calls.
 */
#include "keldorn-sql/executor/helpers/pushed_predicate_matches.h"

#include <optional>
#include <utility>

#include "keldorn-base/bytes.h"
#include "keldorn-base/try.h"
#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/row_column.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/eval/binary_operators.h"
#include "keldorn-sql/eval/collated_comparison.h"
#include "keldorn-sql/executor/helpers/row_filter.h"
#include "keldorn-sql/planner/range_operators.h"
#include "keldorn-sql/types/condition_truth.h"

namespace keldorn::sql {
namespace {

using ByteView = std::span<const std::uint8_t>;

// The evaluator's comparisons below all run under this collation, so a predicate that needs
// another one must not be tested here.
constexpr auto kBinary = static_cast<std::uint8_t>(Collation::Binary);

// The tested column as an INTEGER read in line, when it is stored as one; none sends
// the entry to the decoded value.
template <typename Pushed>
std::optional<std::int64_t> stored_integer(const Pushed& p, ByteView key, ByteView row) {
  if (p.source == KeySource::Key) {
    // A component of a composite key is reached only by decoding the key, which column_value()
    // does.
    if (p.key_column_count != 1) return std::nullopt;
    auto integer = read_integer_key_value(key);
    if (!integer) return std::nullopt;
    return integer->value.as_integer();
  }
  const std::optional<CellBounds> cell = find_cell(row, p.physical_position);
  // The load below reads eight bytes, so the payload must be exactly that long. Returning none
  // means "take the decoded path", not "no match": a cell with another tag or size still gets its
  // answer there.
  if (!cell || cell->tag != cell_tag::kInteger || cell->payload_size != 8) return std::nullopt;
  return base::load_le<std::int64_t>(row.data() + cell->payload_start);
}

// The tested column's value as the decoded row holds it: the key component, the cell,
// NULL, or the missing value of a row stored before the column.
template <typename Pushed>
SqlResult<Value> column_value(const Pushed& p, ByteView key, ByteView row) {
  if (p.source == KeySource::Key) {
    if (p.key_column_count == 1) {
      if (auto integer = read_integer_key_value(key)) return std::move(integer->value);
      ASSIGN_OR_RETURN(auto decoded, decode_key_value(key));
      return std::move(decoded.value);
    }
    ASSIGN_OR_RETURN(auto decoded, decode_key_values(key, p.key_column_count));
    // The index is tested against what was really decoded, so a key with too few components gives
    // an error instead of a read past the vector.
    if (p.key_index >= decoded.values.size()) {
      return std::unexpected(
          SqlError::invalid_value("key component past the key (internal error)"));
    }
    return std::move(decoded.values[p.key_index]);
  }
  ASSIGN_OR_RETURN(CellView cell, decode_row_column(row, p.physical_position));
  // Only an absent cell takes the missing value; a cell that is present goes through
  // materialize_value(), whatever it holds.
  if (cell.kind == CellView::Kind::Absent) return p.missing_value.value_or(Value::null());
  return materialize_value(cell);
}

}  // namespace

SqlResult<bool> pushed_compare_matches(const KeyPredicate& predicate, ByteView key, ByteView row,
                                       const buffer::CancelFlag* cancel) {
  // The direct comparison uses the stored integer as it is, so a predicate with an offset must not
  // enter. With an offset that adds 1 and the test > 5, a stored 5 matches as 6 > 5, while the raw
  // 5 > 5 would not.
  if (!predicate.key_offset && predicate.constant.tag() == ValueTag::Integer) {
    if (auto stored = stored_integer(predicate, key, row)) {
      // No look at `swapped` is needed: without an offset, predicate.op is held with the column on
      // the left. A condition written 5 < x carries >, so a stored 7 is tested as 7 > 5; the
      // swapped branch below mirrors the operator back.
      return RowFilter::compare_integers(*stored, predicate.op, predicate.constant.as_integer());
    }
  }
  ASSIGN_OR_RETURN(Value value, column_value(predicate, key, row));
  // The NULL is only a starting value; each branch below overwrites it.
  SqlResult<Value> truth = Value::null();
  if (const auto& offset = predicate.key_offset) {
    ASSIGN_OR_RETURN(Value shifted, eval_binary_op(value, offset->op, offset->literal, cancel));
    truth =
        offset->swapped
            ? eval_binary_op_collated(predicate.constant, predicate.op, shifted, kBinary, cancel)
            : eval_binary_op_collated(shifted, predicate.op, predicate.constant, kBinary, cancel);
  } else if (predicate.swapped) {
    // As written, constant first, so an error names the operands in their order.
    truth = eval_binary_op_collated(predicate.constant, mirrored_comparison(predicate.op), value,
                                    kBinary, cancel);
  } else {
    truth = eval_binary_op_collated(value, predicate.op, predicate.constant, kBinary, cancel);
  }
  if (!truth) return std::unexpected(std::move(truth.error()));
  return condition_truth(*truth);
}

SqlResult<bool> pushed_between_matches(const KeyRange& range, ByteView key, ByteView row,
                                       const buffer::CancelFlag*) {
  // Both bounds must be integers to compare in line; if either is NULL or of another type,
  // eval_between() settles the whole test.
  if (range.low.tag() == ValueTag::Integer && range.high.tag() == ValueTag::Integer) {
    if (auto stored = stored_integer(range, key, row)) {
      const bool inside = *stored >= range.low.as_integer() && *stored <= range.high.as_integer();
      // Both bounds are inclusive, and the inequality flips the answer for a negated range. For 3
      // to 7, a stored 7 is inside: true != false matches the plain range, true != true fails the
      // negated one.
      return inside != range.negated;
    }
  }
  ASSIGN_OR_RETURN(Value value, column_value(range, key, row));
  // The negation is applied inside eval_between(), so its result must not be flipped again here.
  ASSIGN_OR_RETURN(Value truth,
                   eval_between(value, range.low, range.high, range.negated, kBinary, kBinary));
  return condition_truth(truth);
}

SqlResult<bool> pushed_predicate_matches(const PushedPredicate& pushed, ByteView key, ByteView row,
                                         const buffer::CancelFlag* cancel) {
  if (const KeyPredicate* predicate = pushed.compare()) {
    return pushed_compare_matches(*predicate, key, row, cancel);
  }
  if (const KeyRange* range = pushed.between()) {
    return pushed_between_matches(*range, key, row, cancel);
  }
  return true;
}

}  // namespace keldorn::sql
