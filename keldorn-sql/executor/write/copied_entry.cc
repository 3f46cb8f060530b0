/*
 * Takes each source entry down one of two paths. append asks key_fits and then row_fits; when both
 * answer true the caller's bytes go into the batch as they stand, otherwise append_rebuilt goes
 * through the member buffers. Both checks answer three ways: true, false for a mismatch that a
 * rebuild may settle, or an error that ends the append. The buffers are reused from call to call,
 * so one copier serves one append at a time.
 */
#include "keldorn-sql/executor/write/copied_entry.h"

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/row_checks.h"
#include "keldorn-sql/executor/helpers/stored_row.h"

namespace keldorn::sql {

// Both table pointers must be non-null, and the schemas must outlive the copier, which keeps
// references to them.
EntryCopier::EntryCopier(const CopyTables& tables, const buffer::CancelFlag* cancel)
    : source_(*tables.source),
      target_(*tables.target),
      context_{&row_expression_evaluator(), cancel} {
  stored_.reserve(target_.physical_to_logical.size());
  // Each slot indexes the columns directly, so the target may have no kDroppedSlot entry;
  // same_layout turns such tables away beforehand.
  for (std::size_t logical : target_.physical_to_logical) {
    const ColumnSchema& column = target_.columns[logical];
    stored_.push_back(StoredColumn{column.data_type, column.nullable});
  }
}

SqlResult<void> EntryCopier::append(std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> row, RowBatch& batch) {
  auto key_fit = key_fits(key);
  if (!key_fit) return std::unexpected(std::move(key_fit.error()));
  if (*key_fit) {
    auto row_fit = row_fits(row);
    if (!row_fit) return std::unexpected(std::move(row_fit.error()));
    if (*row_fit) {
      batch.add(key, row);
      return {};
    }
  }
  return append_rebuilt(key, row, batch);
}

// One component per target key column, each of its column's kind (NULL only where the
// column allows it), and nothing after the last.
SqlResult<bool> EntryCopier::key_fits(std::span<const std::uint8_t> key) const {
  // The span shrinks by each component's consumed bytes, so a key with one component too many
  // leaves bytes over and answers false.
  for (std::uint16_t position : target_.primary_key) {
    auto component = decode_key_value(key);
    if (!component) return std::unexpected(std::move(component.error()));
    const ColumnSchema& column = target_.columns[position];
    const Value& value = component->value;
    if (value.is_null() ? !column.nullable : !value_has_type(value, column.data_type)) {
      return false;
    }
    key = key.subspan(component->consumed);
  }
  return key.empty();
}

// As many cells as the target stores, each NULL where its column allows it or a cell
// of its column's own tag that decodes; ARRAY and VECTOR cells are always rebuilt.
SqlResult<bool> EntryCopier::row_fits(std::span<const std::uint8_t> row) const {
  auto header = read_row_header(row);
  if (!header) return std::unexpected(std::move(header.error()));
  if (header->column_count != stored_.size()) return false;
  std::size_t at = header->first_cell;
  for (std::size_t i = 0; i < stored_.size(); ++i) {
    const StoredColumn& column = stored_[i];
    // A NULL has no cell, so `at` stays put: for the values 7, NULL, 9 the read for 9 starts where
    // the cell of 7 ended.
    if (header->is_null(i)) {
      if (!column.nullable) return false;
      continue;
    }
    auto cell = read_cell_bounds(row, at, header->fixed_width);
    if (!cell) return std::unexpected(std::move(cell.error()));
    if (column.type.tag == ValueTag::Array || column.type.tag == ValueTag::Vector ||
        cell->tag != cell_tag_of(column.type.tag)) {
      return false;
    }
    const auto payload = row.subspan(cell->payload_start, cell->payload_size);
    // A no from cell_decodes does not settle the matter: the full decode has the last word and
    // supplies the error.
    if (!cell_decodes(cell->tag, payload)) {
      auto decoded = decode_any_cell_value(cell->tag, payload);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
    }
    at = cell->next;
  }
  return true;
}

// The entry as an ordinary INSERT of the decoded source row would store it.
SqlResult<void> EntryCopier::append_rebuilt(std::span<const std::uint8_t> key,
                                            std::span<const std::uint8_t> row, RowBatch& batch) {
  if (auto decoded = decode_row_into(source_, key, row, values_, context_); !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  // Coercion comes before the NOT NULL check and before the key values are copied, so key and row
  // are encoded from the same coerced values.
  for (const ColumnSchema& column : target_.columns) {
    Value& value = values_[column.position];
    if (value.is_null() || value_has_type(value, column.data_type)) continue;
    auto coerced = coerce_to_column(std::move(value), column.data_type, target_.strict);
    if (!coerced) return std::unexpected(std::move(coerced.error()));
    value = std::move(*coerced);
  }
  if (auto checked = check_not_null(target_, values_); !checked) return checked;
  // Without the clear, the second rebuilt entry's key would begin with the first one's components.
  key_values_.clear();
  for (std::uint16_t position : target_.primary_key) key_values_.push_back(values_[position]);
  if (auto encoded = encode_primary_key(key_values_, key_bytes_); !encoded) return encoded;
  if (auto encoded = encode_stored_row(target_, values_, row_bytes_); !encoded) return encoded;
  batch.add(key_bytes_, row_bytes_);
  return {};
}

}  // namespace keldorn::sql
