#include "keldorn-txn/read_txn_many.h"

#include <algorithm>
#include <array>
#include <vector>

namespace keldorn::txn {

namespace {

// How many keys ahead of the get in hand each step of a leaf's lookup is begun: far
// enough for a miss to finish before the next step reads what it brought in.
constexpr std::size_t kBodyAhead = 2;
constexpr std::size_t kEntryAhead = 4;
constexpr std::size_t kSlotAhead = 6;
constexpr std::size_t kLeavesHeld = 8;
static_assert(kLeavesHeld > kSlotAhead);

}  // namespace

VisitResult<void> snapshot_get_many(ReadTxn& snapshot, std::string_view table,
                                    std::span<const std::span<const std::uint8_t>> keys,
                                    GetManyVisitor visitor) {
  if (keys.empty()) return {};
  if (buffer::is_cancelled(snapshot.cancel())) {
    return std::unexpected(StorageError::interrupted());
  }
  auto entry = snapshot.open_read_table(table);
  if (!entry) return std::unexpected(entry.error());
  DescentPath path;
  DescentPath ahead;
  std::array<std::optional<std::uint32_t>, kLeavesHeld> leaves;
  auto leaf_of = [&](std::size_t i) -> std::optional<std::uint32_t>& {
    return leaves[i % kLeavesHeld];
  };
  buffer::BufferPool& pool = snapshot.manager().pool;
  auto look_ahead = [&](std::size_t i) {
    if (i + kSlotAhead < keys.size()) {
      auto& leaf = leaf_of(i + kSlotAhead);
      leaf = snapshot.leaf_page_of(*entry, ahead, keys[i + kSlotAhead]);
      if (leaf) pool.prefetch(*leaf, buffer::BufferPool::Prefetch::Slot);
    }
    if (i + kEntryAhead < keys.size()) {
      if (auto leaf = leaf_of(i + kEntryAhead)) {
        pool.prefetch(*leaf, buffer::BufferPool::Prefetch::Entry);
      }
    }
    if (i + kBodyAhead < keys.size()) {
      if (auto leaf = leaf_of(i + kBodyAhead)) {
        pool.prefetch(*leaf, buffer::BufferPool::Prefetch::Body);
      }
    }
  };
  for (std::size_t i = 0; i < std::min(kSlotAhead, keys.size()); ++i) {
    auto& leaf = leaf_of(i);
    leaf = snapshot.leaf_page_of(*entry, ahead, keys[i]);
    if (leaf) pool.prefetch(*leaf, buffer::BufferPool::Prefetch::Slot);
  }
  std::vector<std::uint8_t> scratch;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    look_ahead(i);
    auto value = snapshot.snapshot_get_along(*entry, path, keys[i], scratch);
    if (!value) return std::unexpected(value.error());
    auto go_on = visitor(i, *value);
    if (!go_on) return std::unexpected(VisitError::visitor_failed());
    if (!*go_on) break;
  }
  return {};
}

}  // namespace keldorn::txn
