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
  std::optional<std::uint32_t> last_found;
  // The first step for key j, whose leaf is looked up here.
  auto find_ahead = [&](std::size_t j) {
    auto& leaf = leaf_of(j);
    leaf = snapshot.leaf_page_of(*entry, ahead, keys[j]);
    // A leaf the key before shares is on its way already.
    if (leaf && leaf == last_found) {
      leaf.reset();
    } else {
      last_found = leaf;
    }
    if (leaf) pool.prefetch(*leaf, buffer::BufferPool::Prefetch::Slot);
  };
  auto look_ahead = [&](std::size_t i) {
    if (i + kSlotAhead < keys.size()) find_ahead(i + kSlotAhead);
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
  for (std::size_t j = 0; j < std::min(kSlotAhead, keys.size()); ++j) find_ahead(j);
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
