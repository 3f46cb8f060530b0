// Row cell tags and their fixed payload widths. Cell tags number Blob, Text, Boolean,
// Integer and Real 1 to 5 (unlike the value tags); Time to Vector keep the value tag.
// In a fixed-width row, cells of tags 3 to 9 carry no length prefix.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "keldorn-sql/types/data_type.h"

namespace keldorn::sql {

namespace cell_tag {
inline constexpr std::uint8_t kBlob = 1;
inline constexpr std::uint8_t kText = 2;
inline constexpr std::uint8_t kBoolean = 3;
inline constexpr std::uint8_t kInteger = 4;
inline constexpr std::uint8_t kReal = 5;
inline constexpr std::uint8_t kTime = 6;
inline constexpr std::uint8_t kDate = 7;
inline constexpr std::uint8_t kTimestamp = 8;
inline constexpr std::uint8_t kInterval = 9;
inline constexpr std::uint8_t kJson = 10;
inline constexpr std::uint8_t kJsonb = 11;
inline constexpr std::uint8_t kTsVector = 12;
inline constexpr std::uint8_t kTsQuery = 13;
inline constexpr std::uint8_t kArray = 14;
inline constexpr std::uint8_t kVector = 15;
}  // namespace cell_tag

// Header bit 15: cells of tags 3 to 9 carry no length.
inline constexpr std::uint16_t kFixedWidthFlag = 0x8000;
// Physical columns a row can hold (the header's 15 bits).
inline constexpr std::size_t kMaxRowColumns = 32767;

// The cell tag of a value or column type; 0 for Null, which has no cell.
constexpr std::uint8_t cell_tag_of(ValueTag tag) {
  constexpr std::array<std::uint8_t, kValueTagCount> kMap = {0, 4, 5,  2,  1,  3,  6,  7,
                                                             8, 9, 10, 11, 12, 13, 14, 15};
  return kMap[static_cast<std::size_t>(tag) & 15];
}

constexpr bool is_fixed_cell_tag(std::uint8_t tag) {
  return tag >= 3 && tag <= 9;
}

// Payload width of a fixed cell tag (3 to 9); 0 for any other tag.
constexpr std::size_t fixed_cell_width(std::uint8_t tag) {
  constexpr std::array<std::uint8_t, 7> kWidths = {1, 8, 8, 8, 4, 8, 16};
  return is_fixed_cell_tag(tag) ? kWidths[tag - 3] : 0;
}

}  // namespace keldorn::sql
