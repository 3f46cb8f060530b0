/*
 * Adds or subtracts constants on integer cells inside an encoded row. The row is first widened if
 * it is short, then the counters are applied in order, each to the bytes the previous one left. An
 * eight-byte INTEGER cell is changed directly; other cells are decoded, computed, coerced and
 * written back, with the row laid out again when the new value does not fit its cell. NOT NULL and
 * the row size limit are judged once all counters have run.
 */
#include "keldorn-sql/executor/helpers/counter_update.h"

#include "keldorn-base/bytes.h"
#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/row_editor.h"
#include "keldorn-sql/executor/helpers/cell_rewrite.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-sql/json/jsonb_settle.h"

namespace keldorn::sql {

namespace {

SqlResult<std::int64_t> moved(const CounterAssignment& counter, std::int64_t old_value) {
  std::int64_t result = 0;
  // Subtraction has its own overflow check because negating the delta could itself overflow for
  // the smallest 64-bit integer. Plus 1 on 9223372036854775807 fails; Minus 2 on 5 gives 3.
  bool overflow = counter.op == CounterAssignment::Op::Plus
                      ? __builtin_add_overflow(old_value, counter.delta, &result)
                      : __builtin_sub_overflow(old_value, counter.delta, &result);
  if (overflow) return std::unexpected(SqlError::integer_overflow());
  return result;
}

}  // namespace

SqlResult<void> apply_counter_assignments(const TableSchema& table,
                                          std::span<const std::uint8_t> key,
                                          std::span<const CounterAssignment> counters,
                                          const RowContext& context,
                                          std::vector<std::uint8_t>& row) {
  // Scratch buffer for a re-laid row. Each swap makes the new bytes current and leaves the old
  // storage for the next edit.
  std::vector<std::uint8_t> edited;
  // A counter slot past a short row's cells is an added column: it counts from its DEFAULT.
  auto widened = widen_short_row(table, key, row, context, edited);
  if (!widened) return std::unexpected(std::move(widened.error()));
  if (*widened) row.swap(edited);
  const ColumnSchema* null_in_not_null = nullptr;
  for (const CounterAssignment& counter : counters) {
    std::size_t slot = counter.slot;
    // Located afresh for each counter, since an earlier one may have re-laid the row and shifted
    // the cells after it.
    auto located = locate_cell(row, slot);
    if (!located) return std::unexpected(located.error());
    Value old_value;
    if (*located) {
      const CellBounds& cell = (*located)->bounds;
      // An INTEGER cell keeps its tag and width: its eight bytes are moved where they lie.
      if (cell.tag == cell_tag::kInteger && cell.payload_size == sizeof(std::int64_t)) {
        std::uint8_t* at = row.data() + cell.payload_start;
        auto result = moved(counter, base::load_le<std::int64_t>(at));
        if (!result) return std::unexpected(result.error());
        base::store_le<std::int64_t>(at, *result);
        continue;
      }
      auto decoded = decode_cell_value(
          cell.tag, std::span(row).subspan(cell.payload_start, cell.payload_size));
      if (!decoded) return std::unexpected(decoded.error());
      old_value = std::move(*decoded);
    }
    const ColumnSchema& column = table.columns[counter.column];
    Value updated;
    // Reached by integers whose cell did not pass the tag and width test above; they get the same
    // overflow check as the direct way.
    if (old_value.tag() == ValueTag::Integer) {
      auto result = moved(counter, old_value.as_integer());
      if (!result) return std::unexpected(result.error());
      updated = Value::integer(*result);
    } else if (!old_value.is_null()) {
      BinaryOperator op =
          counter.op == CounterAssignment::Op::Plus ? BinaryOperator::Add : BinaryOperator::Sub;
      auto computed = context.evaluator->eval_binary_op(
          old_value, op, Value::integer(counter.delta), context.cancel);
      if (!computed) return std::unexpected(computed.error());
      auto coerced = coerce_to_column(std::move(*computed), column.data_type, table.strict);
      if (!coerced) return std::unexpected(coerced.error());
      updated = std::move(*coerced);
    }
    if (updated.is_null()) {
      // NULL stays NULL; a NOT NULL column holding none is refused after the others.
      if (!column.nullable && null_in_not_null == nullptr) null_in_not_null = &column;
      continue;
    }
    if (needs_jsonb_settling(updated)) {
      // Stored JSONB cells read back known well formed, as through encode_stored_row.
      CancellationPoll poll;
      auto settled = settle_jsonb(updated, poll);
      if (!settled) return std::unexpected(std::move(settled.error()));
      if (*settled) updated = std::move(**settled);
    }
    if (*located) {
      // A counter keeps its cell's size, so it is mostly rewritten where it lies.
      const LocatedCell& at = **located;
      auto overwritten = overwrite_cell_payload(row, at.tag_position, at.bounds.payload_start,
                                                at.bounds.next, at.fixed_width, updated);
      if (!overwritten) return std::unexpected(overwritten.error());
      // A false result means the value could not be written in the existing cell, so control falls
      // through to the re-layout below.
      if (*overwritten) continue;
    }
    if (auto set = set_encoded_column(row, slot, updated, edited); !set) return set;
    row.swap(edited);
  }
  if (null_in_not_null != nullptr) {
    return std::unexpected(SqlError::not_null_violation(null_in_not_null->name));
  }
  // The limit applies to the finished row, after any widening and re-layout; sizes in between are
  // not judged.
  if (row.size() > kMaxRowBytes) {
    return std::unexpected(SqlError::row_too_large(row.size(), kMaxRowBytes));
  }
  return {};
}

}  // namespace keldorn::sql
