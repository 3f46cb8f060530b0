// The sections of a segment body, in the only order a body may hold them: tag, u64
// payload length, payload, BLAKE3 digest of the payload. Tag 2 belongs to no section.
// The names are the ones error texts report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace keldorn::vector {

struct SegmentSection {
  std::uint8_t tag;
  std::string_view name;
};

inline constexpr std::array<SegmentSection, 7> kSegmentSections = {{
    {1, "graph"},
    {3, "sq8"},
    {4, "binary"},
    {5, "tree"},
    {6, "ids"},
    {7, "attrs"},
    {8, "vectors"},
}};

inline constexpr std::size_t kSectionDigestSize = 32;
// Hashing and copying proceed in steps of this many bytes, polling between steps.
inline constexpr std::size_t kSegmentStepBytes = 65536;
// The fixed fields that open an "ids" payload: snapshot max, metric, dim, global medoid.
inline constexpr std::size_t kIdsFixedBytes = 19;

}  // namespace keldorn::vector
