/*
 * Builds the reusable image of a row, in the order header, NULL bitmap, cells, and notes where
 * each placeholder's value begins. The encoder in the header later copies the image and overwrites
 * just those 8-byte places, so the recorded offsets must match the image exactly.
 */
#include "keldorn-sql/encoding/insert_row_template.h"

#include <fmt/format.h>

#include "keldorn-sql/types/data_type.h"

namespace keldorn::sql {

namespace {

// The catalog bounds every table's width and its column types, so no caller gets here.
std::unexpected<SqlError> broken_template(std::string_view what) {
  return std::unexpected(SqlError::invalid_value(fmt::format("{} (internal error)", what)));
}

}  // namespace

std::vector<TemplateSlot> new_template_slots(std::size_t width) {
  return std::vector<TemplateSlot>(width);
}

SqlResult<InsertRowTemplate> build_row_template(std::size_t width,
                                                std::span<const TemplateSlot> slots) {
  // A larger width would run into the flag in bit 15: 32767 still fits below it, 32768 is that
  // bit.
  if (width > kMaxRowColumns) return broken_template("unrepresentable encoded row template");
  if (slots.size() != width) return broken_template("row template slot count differs");
  InsertRowTemplate tmpl;
  const std::size_t bitmap = (width + 7) / 8;
  // Nine bytes per slot is a tag and an 8-byte value; longer constants make the image grow.
  tmpl.image.reserve(2 + bitmap + 9 * width);
  const auto header = static_cast<std::uint16_t>(width | kFixedWidthFlag);
  // Low byte first: width 3 gives 0x8003, stored as 03 80.
  tmpl.image.push_back(static_cast<std::uint8_t>(header));
  tmpl.image.push_back(static_cast<std::uint8_t>(header >> 8));
  tmpl.image.resize(2 + bitmap, 0);
  for (std::size_t i = 0; i < width; ++i) {
    const auto* constant = std::get_if<TemplateSlot::Constant>(&slots[i].node);
    bool is_null = std::holds_alternative<TemplateSlot::Null>(slots[i].node) ||
                   (constant != nullptr && constant->value.is_null());
    if (is_null) {
      // A NULL slot has a bit and no cell. Slot 10 sets bit 2 of image[3].
      tmpl.image[2 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    } else if (constant != nullptr) {
      // Every constant comes from a literal the catalog's column type accepted.
      if (!encode_cell(constant->value, tmpl.image)) return broken_template("unencodable constant");
    } else {
      tmpl.image.push_back(cell_tag::kInteger);
      // Taken after the tag and before the zeros; in a row of one placeholder the offset is 2 + 1
      // + 1 = 4.
      tmpl.slots.emplace_back(i, tmpl.image.size());
      tmpl.image.resize(tmpl.image.size() + 8, 0);
    }
  }
  return tmpl;
}

SqlResult<void> encode_row_with_template(const InsertRowTemplate& tmpl,
                                         std::span<const Value> values, ByteBuffer& out) {
  return encode_row_with_template_at(
      tmpl, values.size(), [&](std::size_t i) { return &values[i]; }, out);
}

SqlError template_slot_mismatch(const Value& value) {
  return SqlError::type_mismatch("Integer", fmt_data_type(value_data_type(value)));
}

}  // namespace keldorn::sql
