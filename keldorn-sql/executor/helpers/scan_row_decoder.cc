/*
 * Decodes one stored entry into a caller's vector of values, in a fixed order: key components,
 * stored cells, DEFAULTs for cells the row lacks, then VIRTUAL columns, which read what the
 * earlier steps put in the same vector. decode_scan_row runs that sequence on the columns a layout
 * asks for, and two wrappers prepare a reused or a new vector for it. decode_filter_columns runs
 * it again on the layout's complementary lists to finish a row. The first failing step ends the
 * decode and its error goes to the caller.
 */
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"

#include <limits>
#include <type_traits>
#include <utility>

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/row_template.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"

namespace keldorn::sql {

namespace {

// Returned as a bare std::unexpected, so the same call serves functions whose results carry
// different value types.
std::unexpected<SqlError> internal(std::string_view what) {
  return std::unexpected(SqlError::invalid_value(fmt::format("{} (internal error)", what)));
}

// With no key column wanted the key bytes are not looked at, so a malformed key goes unnoticed
// here.
SqlResult<void> decode_key_part(std::span<const KeyColumnSlot> wanted, std::size_t key_count,
                                std::span<const std::uint8_t> key, std::vector<Value>& slots) {
  if (wanted.empty()) return {};
  // Both conditions matter: one wanted column of a two-component key must take the general path,
  // which picks it by component. An integer is tried first, and any other key falls through to the
  // full single-value decode.
  if (wanted.size() == 1 && key_count == 1) {
    if (auto integer = read_integer_key_value(key)) {
      slots[wanted[0].position] = std::move(integer->value);
      return {};
    }
    auto decoded = decode_key_value(key);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    slots[wanted[0].position] = std::move(decoded->value);
    return {};
  }
  auto decoded = decode_key_values(key, key_count);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  for (const KeyColumnSlot& k : wanted) {
    // The component index comes from the layout but the count from the decoded key, so it is
    // checked before the value is moved out.
    if (k.component >= decoded->values.size()) return internal("key component past the key");
    slots[k.position] = std::move(decoded->values[k.component]);
  }
  return {};
}

SqlResult<void> fill_defaults(const ColumnScanLayout& layout,
                              std::span<const MissingColumnDefault> defaults,
                              std::span<const std::uint8_t> row, std::vector<Value>& slots,
                              const buffer::CancelFlag* cancel) {
  if (defaults.empty()) return {};
  // The header is read only once some column has a DEFAULT to consider; it tells how many cells
  // this row was stored with.
  auto header = read_row_header(row);
  if (!header) return std::unexpected(std::move(header.error()));
  RowContext context{&row_expression_evaluator(), cancel};
  for (const MissingColumnDefault& d : defaults) {
    // Cells are numbered from 0, so a row stored with 3 cells has slots 0 to 2: a column at slot 2
    // keeps its decoded cell, NULL included, while one at slot 3 gets its DEFAULT.
    if (d.slot < header->column_count) continue;
    if (!d.default_expr) return internal("DEFAULT without an expression");
    auto value = eval_column_default(
        *d.default_expr, ColumnTarget{d.type, d.nullable, d.name, layout.strict}, context);
    if (!value) return std::unexpected(std::move(value.error()));
    slots[d.position] = std::move(*value);
  }
  return {};
}

// Gives no value on signed 64-bit overflow; the builtins detect it without the undefined behaviour
// of a plain signed operation.
std::optional<std::int64_t> checked(std::int64_t a, std::int64_t b, bool multiply) {
  std::int64_t out = 0;
  bool overflow =
      multiply ? __builtin_mul_overflow(a, b, &out) : __builtin_add_overflow(a, b, &out);
  if (overflow) return std::nullopt;
  return out;
}

// The linear shapes over Integers; none when the general evaluator must answer.
std::optional<SqlResult<Value>> linear_value(const GeneratedForm& form,
                                             std::span<const Value> slots) {
  // A NULL, a value of another type or a position past the row yields nothing, which sends the
  // whole column to the general evaluator instead of raising an error here.
  auto integer = [&](std::size_t p) -> std::optional<std::int64_t> {
    if (p >= slots.size() || slots[p].tag() != ValueTag::Integer) return std::nullopt;
    return slots[p].as_integer();
  };
  if (const auto* linear = std::get_if<LinearForm>(&form)) {
    auto x = integer(linear->column);
    if (!x) return std::nullopt;
    auto product = checked(*x, linear->factor, true);
    // An overflow is a final answer, an error inside the optional, and not a reason to try the
    // evaluator. Product and sum are checked separately: with factor 3 and addend 2, 5 gives 15
    // and then 17, but a product past 64 bits fails even if the addend would bring it back in
    // range.
    if (!product) return std::unexpected(SqlError::integer_overflow());
    auto sum = checked(*product, linear->addend, false);
    if (!sum) return std::unexpected(SqlError::integer_overflow());
    return Value::integer(*sum);
  }
  if (const auto* sum_form = std::get_if<SumForm>(&form)) {
    auto left = integer(sum_form->left);
    auto right = integer(sum_form->right);
    if (!left || !right) return std::nullopt;
    auto sum = checked(*left, *right, false);
    if (!sum) return std::unexpected(SqlError::integer_overflow());
    return Value::integer(*sum);
  }
  return std::nullopt;
}

// Columns are computed in list order and each result is written to its slot before the next one
// starts, so a later expression sees earlier results. One that reads another VIRTUAL column
// therefore depends on the order of the list.
SqlResult<void> compute_virtual(const ColumnScanLayout& layout,
                                std::span<const VirtualColumn> columns, std::vector<Value>& slots,
                                const buffer::CancelFlag* cancel) {
  for (const VirtualColumn& column : columns) {
    if (!column.expr) return internal("VIRTUAL column without an expression");
    SqlResult<Value> value = Value();
    if (auto fast = linear_value(column.form, slots)) {
      value = std::move(*fast);
    } else {
      EvalContext context;
      context.columns = &layout.column_map;
      context.row = slots;
      context.cancel = cancel;
      value = eval_expr(*column.expr, context);
    }
    if (!value) return std::unexpected(std::move(value.error()));
    // NULL is settled before the coercion: it is an error for a NOT NULL column and is otherwise
    // stored as it is.
    if (value->is_null()) {
      if (!column.nullable) {
        return std::unexpected(SqlError::invalid_value(
            fmt::format("VIRTUAL generated column at position {} produced NULL but is NOT NULL",
                        column.position)));
      }
      slots[column.position] = Value();
      continue;
    }
    // Results of the linear shortcut pass through here too, so both ways end in the column's
    // declared type.
    auto stored = coerce_to_column(std::move(*value), column.type, layout.strict);
    if (!stored) return std::unexpected(std::move(stored.error()));
    slots[column.position] = std::move(*stored);
  }
  return {};
}

}  // namespace

SqlResult<void> decode_scan_row(const ColumnScanLayout& layout, std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> row, std::vector<Value>& slots,
                                const buffer::CancelFlag* cancel) {
  // The steps below index by layout position without further checks, and the template reader gets
  // only a raw pointer with no length, so the width has to be settled first.
  if (slots.size() < layout.column_count) return internal("row vector narrower than the layout");
  // A one-column INTEGER key, the common case, is read in line.
  std::optional<DecodedInt> integer_key;
  // More than one byte is required so that something follows the tag. If the integer cannot be
  // read in line, decode_key_part takes the key and reports any error.
  if (layout.key_columns.size() == 1 && layout.key_column_count == 1 && key.size() > 1 &&
      key[0] == key_tag::kInteger) {
    integer_key = read_int_key(key.subspan(1));
  }
  if (integer_key) {
    slots[layout.key_columns[0].position] = Value::integer(integer_key->value);
  } else if (auto ok = decode_key_part(layout.key_columns, layout.key_column_count, key, slots);
             !ok) {
    return ok;
  }
  if (!layout.value_slots.empty()) {
    // A template that is absent or does not fit this row is not an error: the general cell decoder
    // then fills the same columns.
    if (!layout.value_template || !read_row_template(*layout.value_template, row, slots.data())) {
      if (auto ok = decode_columns_into(row, layout.value_slots, layout.value_columns, slots);
          !ok) {
        return ok;
      }
    }
  }
  if (!layout.defaults.empty()) {
    if (auto ok = fill_defaults(layout, layout.defaults, row, slots, cancel); !ok) return ok;
  }
  if (layout.virtual_columns.empty()) return {};
  // This runs last because the expressions may read key columns, cells and filled DEFAULTs alike.
  return compute_virtual(layout, layout.virtual_columns, slots, cancel);
}

SqlResult<void> decode_scan_row_vec(const ColumnScanLayout& layout,
                                    std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> row, std::vector<Value>& values,
                                    const buffer::CancelFlag* cancel) {
  // Resetting the needed slots keeps the previous row's values out of this one. The other slots
  // are left as they were, so a vector of the right width should come from this same layout, or be
  // all NULL, for them to read as NULL.
  if (values.size() == layout.column_count) {
    for (std::size_t p : layout.needed) values[p] = Value();
  } else {
    values.assign(layout.column_count, Value());
  }
  return decode_scan_row(layout, key, row, values, cancel);
}

SqlResult<Row> decode_scan_row_alloc(const ColumnScanLayout& layout,
                                     std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> row,
                                     const buffer::CancelFlag* cancel) {
  // A new vector already holds default values, so the reset done for a reused one is not needed.
  Row values(layout.column_count);
  if (auto ok = decode_scan_row(layout, key, row, values, cancel); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return values;
}

// Takes the row by value and hands it back completed; on an error the partly filled row is dropped
// with the call. Columns decoded earlier stay in place, and the remaining DEFAULTs and VIRTUAL
// columns build on them.
SqlResult<Row> decode_filter_columns(const ColumnScanLayout& layout, Row values,
                                     std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> row,
                                     const buffer::CancelFlag* cancel) {
  if (values.size() < layout.column_count) return internal("row vector narrower than the layout");
  if (auto ok = decode_key_part(layout.other_key_columns, layout.key_column_count, key, values);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (!layout.other_value_slots.empty()) {
    auto cells = decode_columns(row, layout.other_value_slots);
    if (!cells) return std::unexpected(std::move(cells.error()));
    // The two lists run in parallel: with other_value_columns {1, 4}, the first decoded cell goes
    // to position 1 and the second to position 4. The loop stops at the shorter one.
    for (std::size_t i = 0; i < cells->size() && i < layout.other_value_columns.size(); ++i) {
      values[layout.other_value_columns[i]] = std::move((*cells)[i]);
    }
  }
  if (auto ok = fill_defaults(layout, layout.other_defaults, row, values, cancel); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = compute_virtual(layout, layout.other_virtual_columns, values, cancel); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return values;
}

}  // namespace keldorn::sql
