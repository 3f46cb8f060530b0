// The names of a region's sealed ANN segment: its storage tree "__annseg_r{region}__{atoms
// table}" and its three key rows in memory_meta, "annseg_{region}:{field}" with the
// field "slot", "gen" or "id" (one form for the writer, the reader and recovery). A tree
// name counts only when formatting its parts back gives it byte for byte, so a region id
// with a sign or a leading zero, or a table that is not an encrypted atoms table, is no
// segment tree. The tree's rows are keyed by chunk index. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldorn::mem {

std::string sealed_segment_tree_name(std::int64_t region_id, std::string_view atoms_table);

struct SegmentTreeName {
  std::int64_t region_id = 0;
  std::string atoms_table;
};
std::optional<SegmentTreeName> parse_sealed_segment_tree_name(std::string_view name);

inline constexpr std::string_view kSegmentSlotField = "slot";
inline constexpr std::string_view kSegmentGenerationField = "gen";
inline constexpr std::string_view kSegmentIdField = "id";

std::string annseg_meta_key(std::int64_t region_id, std::string_view field);
// The region id of a key row's key ("annseg_{region}:{field}"), whatever the field;
// none for any other key.
std::optional<std::int64_t> annseg_meta_key_region(std::string_view key);

// The key of chunk `index` of a segment tree, big-endian so that the chunks sort in
// order; chunk 0 holds the chunk count.
inline std::array<std::uint8_t, 4> segment_chunk_key(std::uint32_t index) {
  return {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
          static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
}

}  // namespace keldorn::mem
