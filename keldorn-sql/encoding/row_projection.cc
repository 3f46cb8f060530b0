/*
 * Turns a stored key and row into an output row along the path its plan selects. A projection
 * decodes the key first, tries the row template and, if the row does not fit, rebuilds the output
 * through decode_columns_into. Whole-row plans use their layout if they have one, else the
 * key-first walk or the general decode_row. Layout paths fill the caller's scratch vector and move
 * it out as the result, clearing it on failure so no partial row remains there. Plans with virtual
 * columns also test for cancellation before giving a row back.
 */
#include "keldorn-sql/encoding/row_projection.h"

#include "keldorn-base/bytes.h"
#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/table_row_decoder.h"

namespace keldorn::sql {

namespace {

using base::load_le;

// Carries the error over into a result of another value type. `r` must have failed, and its error
// is moved from afterwards.
template <typename T>
std::unexpected<SqlError> fail(SqlResult<T>& r) {
  return std::unexpected(std::move(r.error()));
}

SqlResult<Value> decode_key(std::span<const std::uint8_t> key, bool integer_key) {
  if (!integer_key) {
    auto decoded = decode_key_value(key);
    if (!decoded) return fail(decoded);
    return std::move(decoded->value);
  }
  // The empty test has to come first, since key[0] must not be read from an empty span. The
  // leading byte is checked here and only the rest goes to decode_int_key.
  if (key.empty() || key[0] != 4) {
    return std::unexpected(SqlError::invalid_value("not an integer key"));
  }
  auto decoded = decode_int_key(key.subspan(1));
  if (!decoded) return fail(decoded);
  return Value::integer(decoded->value);
}

// Whether the template read the row: false sends the row to the fallback, which gives
// a cell's decode error; appending, that error is returned here.
SqlResult<bool> try_template(const RowTemplate& tmpl, std::span<const std::uint8_t> row,
                             bool append, Row& out) {
  // This form writes by slot index through a raw pointer, so `out` must already have its full
  // width.
  if (!append) return read_row_template(tmpl, row, out.data());
  // Appending ignores entry.slot: values land behind the key in entry order, which is right only
  // when the slots run 1, 2, 3 and so on.
  if (!row_fits_template(tmpl, row)) return false;
  for (const RowTemplateEntry& entry : tmpl.entries) {
    const auto payload = template_payload(tmpl, entry, row);
    // Earlier entries may already have been appended by now; the caller discards them when it
    // sizes the output for the fallback.
    if (!payload) return false;
    auto value = decode_cell_value(entry.cell_tag, row.subspan(payload->first, payload->second));
    if (!value) return fail(value);
    out.push_back(std::move(*value));
  }
  return true;
}

SqlResult<Row> decode_projection(const ProjectionPlan& plan, std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> row) {
  Row out;
  std::optional<Value> key_value;
  if (plan.key_placement != KeyPlacement::None) {
    auto decoded = decode_key(key, plan.integer_key);
    if (!decoded) return fail(decoded);
    key_value = std::move(*decoded);
  }
  bool key_first = plan.key_placement == KeyPlacement::First;
  // Copies the key instead of moving it, because this can run twice for one row: before the
  // template attempt and again before the fallback.
  auto size_output = [&] {
    out.assign(plan.width, Value());
    if (key_first) {
      out[0] = *key_value;
    } else if (plan.key_placement == KeyPlacement::InSlot) {
      out[plan.key_slot] = *key_value;
    }
  };
  if (plan.row_template) {
    if (key_first) {
      // With the key in front the row is built by appending, which saves filling every slot with
      // NULL only to overwrite it.
      out.reserve(plan.width);
      out.push_back(*key_value);
    } else {
      size_output();
    }
    auto fitted = try_template(*plan.row_template, row, key_first, out);
    if (!fitted) return fail(fitted);
    if (*fitted) {
      // Slots beyond the template's entries become NULL: with width 4, a key and two entries, one
      // NULL is added.
      if (key_first) out.resize(plan.width);
      return out;
    }
  }
  // Replaces whatever a failed template attempt left in `out`, so the fallback starts from NULLs
  // and the key alone.
  size_output();
  if (auto ok = decode_columns_into(row, plan.fallback_positions, plan.fallback_slots, out); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return out;
}

SqlResult<Row> decode_key_first(const TableSchema& schema, std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> row, const RowContext& context) {
  auto header = read_row_header(row);
  if (!header) return fail(header);
  // The walk below assumes one physical column for each logical column after the key. In a
  // 4-column table a row storing 3 columns takes it, while one storing 2 goes to decode_row.
  if (header->column_count + 1 != schema.columns.size()) {
    return decode_row(schema, key, row, context);
  }
  auto decoded = decode_key_value(key);
  if (!decoded) return fail(decoded);
  Row out;
  out.reserve(schema.columns.size());
  out.push_back(std::move(decoded->value));
  std::size_t at = header->first_cell;
  for (std::size_t column = 0; column < header->column_count; ++column) {
    // A NULL has no cell, so `at` stays where it is and the next non-NULL column is read from
    // there.
    if (header->is_null(column)) {
      out.emplace_back();
      continue;
    }
    auto cell = read_cell_bounds(row, at, header->fixed_width);
    if (!cell) return fail(cell);
    auto value = decode_cell_value(cell->tag, row.subspan(cell->payload_start, cell->payload_size));
    if (!value) return fail(value);
    out.push_back(std::move(*value));
    at = cell->next;
  }
  return out;
}

SqlResult<Row> through_layout(const ScanLayout& layout, std::span<const std::uint8_t> key,
                              std::span<const std::uint8_t> row, std::vector<Value>& scratch,
                              const RowContext& context) {
  if (auto ok = layout.decode(key, row, scratch, context); !ok) {
    scratch.clear();
    return std::unexpected(std::move(ok.error()));
  }
  return std::move(scratch);
}

}  // namespace

SqlResult<Row> decode_row_projected(const WholeRowPlan& plan, const TableSchema& schema,
                                    std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> row, std::vector<Value>& scratch,
                                    const RowContext& context) {
  // A layout takes precedence over key_first when a plan has both.
  if (plan.layout) return through_layout(*plan.layout, key, row, scratch, context);
  if (plan.key_first) return decode_key_first(schema, key, row, context);
  return decode_row(schema, key, row, context);
}

SqlResult<Row> decode_row_projected(const ProjectionPlan& plan, std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> row) {
  return decode_projection(plan, key, row);
}

SqlResult<Row> decode_row_projected(const RowDecodePlan& plan, const TableSchema& schema,
                                    std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> row, std::vector<Value>& scratch,
                                    const RowContext& context) {
  if (const auto* whole = std::get_if<WholeRowPlan>(&plan)) {
    return decode_row_projected(*whole, schema, key, row, scratch, context);
  }
  if (const auto* projection = std::get_if<ProjectionPlan>(&plan)) {
    return decode_projection(*projection, key, row);
  }
  const auto& virtual_plan = std::get<VirtualLayoutPlan>(plan);
  if (virtual_plan.layout) {
    auto decoded = through_layout(*virtual_plan.layout, key, row, scratch, context);
    if (!decoded) return decoded;
    // Tested between the two stages, so a cancelled statement does not go on to compute virtual
    // columns for this row.
    if (buffer::is_cancelled(context.cancel)) {
      return std::unexpected(SqlError::storage(StorageError::interrupted()));
    }
    std::vector<Value> values = std::move(*decoded);
    if (auto ok = compute_virtual_columns(schema, values, context); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    return values;
  }
  // decode_row_into computes the VIRTUAL columns itself.
  if (auto ok = decode_row_into(schema, key, row, scratch, context); !ok) {
    scratch.clear();
    return std::unexpected(std::move(ok.error()));
  }
  // Decoding and computing happen in one call here, so cancellation is tested only afterwards and
  // the finished row is dropped.
  if (buffer::is_cancelled(context.cancel)) {
    scratch.clear();
    return std::unexpected(SqlError::storage(StorageError::interrupted()));
  }
  return std::move(scratch);
}

}  // namespace keldorn::sql
