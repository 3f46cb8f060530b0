// Step 8 of engine recovery: the sealed ANN segments. Every region with any segment
// bookkeeping (key rows or a storage tree) is judged: its segment is valid only when its
// key rows are whole, its slot is live for the segment id at the recorded generation, no
// atom row claims that slot, no other region's segment claimed it first, no atom row of
// the region is being deleted, and its expected tree is complete. Then every live atom
// slot that neither a kept atom row nor a valid segment references is tombstoned in one
// batch, and the trees and key rows of stale segments (and superseded trees of valid
// ones) are dropped, each drop committed on its own. Runs inside recovery's locks.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn/database_handle.h"

namespace keldorn::mem {

// (slot, owner id) of an atom key slot.
using SlotOwner = std::pair<std::uint32_t, std::uint64_t>;

struct SlotOwnerHash {
  std::size_t operator()(const SlotOwner& owner) const noexcept {
    const std::uint64_t mixed = (owner.second * 0x9E3779B97F4A7C15ULL) ^ owner.first;
    return static_cast<std::size_t>(mixed ^ (mixed >> 29));
  }
};
using SlotOwnerSet = std::unordered_set<SlotOwner, SlotOwnerHash>;

// Live atom key slots in ascending slot order, one per slot: (slot, owner) and generation.
using LiveSlots = std::vector<std::pair<SlotOwner, std::uint64_t>>;

// Where `owner` stands in `live` when its slot is live for that owner; a binary search,
// so a pass over 100k rows builds no table of the slots.
std::optional<std::size_t> find_live_slot(const LiveSlots& live, const SlotOwner& owner);

struct SegmentRecoveryInput {
  LiveSlots live_slots;
  // Beside each live slot: whether a kept atom row references it.
  std::vector<bool> referenced;
  // Region id to its current encrypted atoms table.
  std::unordered_map<std::int64_t, std::string> current_tables;
  std::set<std::string> encrypted_tables;
  std::unordered_set<std::int64_t> orphan_regions;
};

MemoryResult<void> recover_sealed_segments(DatabaseHandle& session, sql::Connection& conn,
                                           const SegmentRecoveryInput& input);

}  // namespace keldorn::mem
