// Fixed-offset reading of chosen cells, prepared once per statement from the declared
// types. A row fits the template when it holds the table's physical column count in
// the fixed-width layout, no NULL up to the last chosen column, the declared kind's tag
// in every cell up to it and the bytes those cells need; each chosen cell then lies at
// a known offset. A row that does not fit is read by the general column reader, which
// gives the same values (or the same error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-base/bytes.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct RowTemplateEntry {
  bool fixed_width = true;
  std::size_t width = 0;
  // Of the cell's tag byte, from the first cell.
  std::size_t offset = 0;
  // Where the value goes: its index in the output row (a column position), not the
  // cell's physical slot.
  std::size_t slot = 0;
  std::uint8_t cell_tag = 0;
};

// A cell before the last chosen one that is not read but must carry its declared tag,
// or the offsets after it would not hold.
struct RowTemplateTag {
  std::size_t offset = 0;  // from the first cell
  std::uint8_t cell_tag = 0;
};

struct RowTemplate {
  // The physical column count with the fixed-width flag.
  std::uint16_t header = 0;
  // A bit per physical column up to the last projected one: must not be NULL.
  std::vector<std::uint8_t> required_mask;
  std::size_t base = 0;
  std::vector<RowTemplateEntry> entries;
  std::vector<RowTemplateTag> skipped;
  // The bytes every fitting row holds: the fixed cells and the last cell's tag and
  // length, when that one is variable.
  std::size_t min_size = 0;
};

// The template for reading `positions` (ascending physical positions) into `slots`, or
// none when a column before the last projected one is dropped or lacks a fixed-width
// declared type.
std::optional<RowTemplate> make_row_template(const TableSchema& schema,
                                             std::span<const std::size_t> positions,
                                             std::span<const std::size_t> slots);

// Where the entry's payload starts and how long it is, when `row` fits the template
// up to it (the header, NULL and tag checks of row_fits_template already passed).
inline std::optional<std::pair<std::size_t, std::size_t>> template_payload(
    const RowTemplate& tmpl, const RowTemplateEntry& entry, std::span<const std::uint8_t> row) {
  const std::size_t start = tmpl.base + entry.offset + 1;
  if (entry.fixed_width) return std::pair{start, entry.width};
  // Only the last cell is variable; min_size covers its length bytes.
  const std::size_t size = base::load_le<std::uint32_t>(row.data() + start);
  if (row.size() - start - 4 < size) return std::nullopt;
  return std::pair{start + 4, size};
}

// Whether the header, the NULL bits, the sizes of the fixed cells and every cell's tag
// up to the last chosen one are those the template expects.
inline bool row_fits_template(const RowTemplate& tmpl, std::span<const std::uint8_t> row) {
  if (row.size() < tmpl.min_size) return false;
  if (base::load_le<std::uint16_t>(row.data()) != tmpl.header) return false;
  for (std::size_t i = 0; i < tmpl.required_mask.size(); ++i) {
    if (row[2 + i] & tmpl.required_mask[i]) return false;
  }
  for (const RowTemplateTag& tag : tmpl.skipped) {
    if (row[tmpl.base + tag.offset] != tag.cell_tag) return false;
  }
  for (const RowTemplateEntry& entry : tmpl.entries) {
    if (row[tmpl.base + entry.offset] != entry.cell_tag) return false;
  }
  return true;
}

// Reads the chosen cells into out[entry.slot]: true when the row fits and every chosen
// cell decodes. False hands the row to the general column reader, which gives the same
// values, or for a cell that does not decode the same error; the slots may then hold
// some of the chosen values already.
inline bool read_row_template(const RowTemplate& tmpl, std::span<const std::uint8_t> row,
                              Value* out) noexcept {
  if (!row_fits_template(tmpl, row)) return false;
  for (const RowTemplateEntry& entry : tmpl.entries) {
    const auto payload = template_payload(tmpl, entry, row);
    if (!payload) return false;
    const auto cell = row.subspan(payload->first, payload->second);
    if (decode_inline_cell(entry.cell_tag, cell, out[entry.slot])) continue;
    auto value = decode_any_cell_value(entry.cell_tag, cell);
    if (!value) return false;
    out[entry.slot] = std::move(*value);
  }
  return true;
}

}  // namespace keldorn::sql
