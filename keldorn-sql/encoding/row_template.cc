/*
 * Walks the physical columns up to the last wanted one and adds up their declared cell sizes, so
 * that a fitting row can be read at precomputed offsets. It gives up with no template once an
 * offset would depend on a row's contents.
 */
#include "keldorn-sql/encoding/row_template.h"

#include "keldorn-sql/encoding/cell_tags.h"

namespace keldorn::sql {

std::optional<RowTemplate> make_row_template(const TableSchema& schema,
                                             std::span<const std::size_t> positions,
                                             std::span<const std::size_t> slots) {
  std::size_t physical = schema.physical_column_count();
  if (positions.empty() || slots.size() != positions.size() || physical > kMaxRowColumns) {
    return std::nullopt;
  }
  std::size_t last = positions.back();
  if (last >= physical) return std::nullopt;
  RowTemplate tmpl;
  tmpl.header = static_cast<std::uint16_t>(physical | kFixedWidthFlag);
  tmpl.required_mask.assign((physical + 7) / 8, 0);
  tmpl.base = 2 + tmpl.required_mask.size();
  std::size_t offset = 0;
  std::size_t next = 0;
  for (std::size_t slot = 0; slot <= last; ++slot) {
    std::size_t logical = schema.physical_to_logical[slot];
    if (logical == kDroppedSlot) return std::nullopt;
    std::uint8_t tag = cell_tag_of(schema.columns[logical].data_type.tag);
    bool fixed = is_fixed_cell_tag(tag);
    if (!fixed && slot != last) return std::nullopt;
    // Unread columns are marked too, since a NULL among them has no cell and would shift every
    // later offset.
    tmpl.required_mask[slot / 8] |= static_cast<std::uint8_t>(1u << (slot % 8));
    if (next < positions.size() && positions[next] == slot) {
      if (tag == 0) return std::nullopt;
      tmpl.entries.push_back({fixed, fixed_cell_width(tag), offset, slots[next], tag});
      ++next;
    } else {
      tmpl.skipped.push_back({offset, tag});
    }
    // For an INTEGER and then a variable column, the offsets are 0 and 9, and min_size is 3 + 9 +
    // 5 = 17.
    offset += fixed ? 1 + fixed_cell_width(tag) : 1 + 4;
  }
  // Catches unsorted or repeated positions: with 2, 2 the second is never matched.
  if (next != positions.size()) return std::nullopt;
  tmpl.min_size = tmpl.base + offset;
  return tmpl;
}

}  // namespace keldorn::sql
