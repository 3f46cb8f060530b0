// How complete a sealed ANN segment's storage tree is, judged by point reads alone: the
// count key (big-endian u32 0) must hold a 4-byte little-endian chunk count n with
// 1 <= n <= 65536, and every chunk key (big-endian u32 1 to n) must be present. Chunk
// contents are neither read through nor decrypted. Runs in a fresh read snapshot that
// carries the database's cancellation flag; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "keldorn/database.h"
#include "keldorn/storage_error.h"

namespace keldorn::mem {

enum class SegmentTreeState : std::uint8_t { Absent, Partial, Complete };

inline constexpr std::uint32_t kMaxSegmentChunks = 65536;

StorageResult<SegmentTreeState> sealed_segment_tree_state(Database& database,
                                                          std::string_view tree_name);

}  // namespace keldorn::mem
