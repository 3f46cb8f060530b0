/*
 * Tells how much of a segment's tree is present by reading its chunk count and then looking up
 * each chunk that count promises, all in one snapshot, so that a commit in between cannot mix two
 * states.
 */
#include "keldorn-mem/sealed/segment_tree_state.h"

#include <array>

#include "keldorn-mem/sealed/sealed_segment_names.h"

namespace keldorn::mem {

StorageResult<SegmentTreeState> sealed_segment_tree_state(Database& database,
                                                          std::string_view tree_name) {
  txn::ReadTxn snapshot = database.begin_read();
  auto count = snapshot.snapshot_get(tree_name, segment_chunk_key(0));
  if (!count) {
    if (count.error().kind() == StorageErrorKind::TableNotFound) return SegmentTreeState::Absent;
    return std::unexpected(std::move(count.error()));
  }
  if (!*count || (*count)->size() != 4) return SegmentTreeState::Partial;
  const auto& bytes = **count;
  // Bytes 2, 1, 0, 0 give 2 + 1 * 256 = 258 chunks.
  std::uint32_t chunks =
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  // Checked before the loop, so a damaged count cannot set off billions of lookups.
  if (chunks < 1 || chunks > kMaxSegmentChunks) return SegmentTreeState::Partial;
  std::vector<std::uint8_t> scratch;
  for (std::uint32_t index = 1; index <= chunks; ++index) {
    auto chunk = snapshot.snapshot_get_view(tree_name, segment_chunk_key(index), scratch);
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    if (!*chunk) return SegmentTreeState::Partial;
  }
  return SegmentTreeState::Complete;
}

}  // namespace keldorn::mem
