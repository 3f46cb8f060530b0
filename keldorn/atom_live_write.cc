#include "keldorn/atom_live_write.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>

#include "keldorn/key_slot_file.h"

namespace keldorn {

namespace {

constexpr auto kLiveWriteKind = KeySlotStoreKind::Atom;

StorageError live_write_corrupt(std::string text) {
  return StorageError::region_store_corrupt(std::move(text));
}

// The bytes of the slots from the lowest to the highest of `slots`, read at once when
// all are counted and they lie close together: a batch's slots are mostly neighbours.
// The buffer is not cleared first; the read fills all of it.
struct SlotRange {
  std::uint64_t offset = 0;
  std::size_t size = 0;
  std::unique_ptr<std::uint8_t[]> bytes;
  std::span<std::uint8_t> all() { return {bytes.get(), size}; }
  std::span<const std::uint8_t> block(std::uint64_t at) const {
    return std::span<const std::uint8_t>(bytes.get() + (at - offset), kKeySlotBlockSize);
  }
};

// None when the slots are to be read one by one.
StorageResult<std::optional<SlotRange>> read_slot_range(const platform::File& file,
                                                        std::uint32_t slot_count,
                                                        std::span<const std::uint32_t> slots) {
  if (slots.empty()) return std::nullopt;
  const auto [lowest, highest] = std::minmax_element(slots.begin(), slots.end());
  const std::uint64_t count = static_cast<std::uint64_t>(*highest) - *lowest + 1;
  if (*highest >= slot_count || count > 2 * slots.size() + key_slot_growth_block(kLiveWriteKind)) {
    return std::nullopt;
  }
  SlotRange range{.offset = slot_offset(*lowest),
                  .size = static_cast<std::size_t>(count * kKeySlotSize),
                  .bytes = nullptr};
  range.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(range.size);
  if (auto r = file.read_exact_at(range.offset, range.all()); !r) {
    return std::unexpected(io_error(r.error()));
  }
  return range;
}

StorageResult<void> refuse_duplicates(std::span<const AtomKeyWrite> keys) {
  std::vector<std::uint32_t> sorted;
  sorted.reserve(keys.size());
  for (const auto& key : keys) sorted.push_back(key.slot);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return {};
  std::unordered_set<std::uint32_t> seen;
  for (const auto& key : keys) {
    if (!seen.insert(key.slot).second) {
      return std::unexpected(
          live_write_corrupt(fmt::format("duplicate atom slot {} in live write batch", key.slot)));
    }
  }
  return {};
}

// The canonical free copy of a twin of one generation, made again only when the
// generation changes: a batch's twins mostly share theirs.
class TwinCopy {
 public:
  explicit TwinCopy(const KeySlotMac& mac) : mac_(mac) {}
  const KeySlotBlock& of(std::uint64_t generation) {
    if (made_for_ != generation) {
      copy_ = generation == 0 ? encode_blank_copy(mac_) : encode_tombstone_copy(mac_, generation);
      made_for_ = generation;
    }
    return copy_;
  }

 private:
  const KeySlotMac& mac_;
  std::optional<std::uint64_t> made_for_;
  KeySlotBlock copy_{};
};

// The winner of a slot of the range. A twin whose copies both still hold the bytes the
// store wrote is copy A at the twin's generation, with no MAC to check; any other slot
// is decoded.
StorageResult<SlotRecord> range_winner(const AtomStore& store, const KeySlotMac& mac,
                                       TwinCopy& twin, const SlotRange& range, std::uint32_t slot) {
  const auto copy_a = range.block(slot_copy_offset(slot, 0));
  const auto copy_b = range.block(slot_copy_offset(slot, 1));
  if (const auto generation = store.twin_generation(slot)) {
    const KeySlotBlock& expected = twin.of(*generation);
    if (std::equal(copy_a.begin(), copy_a.end(), expected.begin()) &&
        std::equal(copy_b.begin(), copy_b.end(), expected.begin())) {
      SlotRecord record;
      record.generation = *generation;
      record.state = *generation == 0 ? SlotState::Free : SlotState::Tombstoned;
      return record;
    }
  }
  return select_slot_copy(kLiveWriteKind, mac, slot, copy_a, copy_b);
}

StorageResult<void> write_unsynced(platform::File& file, StagedLiveWrite& staged,
                                   std::span<const BlockWrite> writes) {
  if (!staged.range) return write_blocks_at(file, writes);
  // The slots' range goes back in one write with the new copies in place: the winners
  // between them are written with the bytes they hold, as the file system would write
  // them anyway with the blocks they share a page with, and a thousand copies cost one
  // system call instead of a thousand.
  for (const auto& write : writes) {
    std::copy(write.block.begin(), write.block.end(),
              staged.range.get() + (write.offset - staged.range_offset));
  }
  if (auto r = file.write_all_at(staged.range_offset, std::span<const std::uint8_t>(
                                                          staged.range.get(), staged.range_size));
      !r) {
    return std::unexpected(io_error(r.error()));
  }
  return {};
}

}  // namespace

StorageResult<StagedLiveWrite> plan_live_write(AtomStore& store,
                                               std::span<const AtomKeyWrite> keys) {
  if (auto refused = refuse_duplicates(keys); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  StagedLiveWrite staged(store);
  staged.slots.reserve(keys.size());
  staged.atom_ids.reserve(keys.size());
  staged.offsets.reserve(keys.size());
  staged.generations.reserve(keys.size());
  for (const auto& key : keys) {
    staged.slots.push_back(key.slot);
    staged.atom_ids.push_back(key.atom_id);
  }
  auto file = open_store_read_write(staged.path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto read = read_slot_range(*file, staged.slot_count, staged.slots);
  if (!read) return std::unexpected(std::move(read.error()));
  std::optional<SlotRange> range = std::move(*read);
  TwinCopy twin(staged.mac);
  for (const auto& key : keys) {
    auto winner = range ? range_winner(store, staged.mac, twin, *range, key.slot)
                        : store.read_slot(*file, key.slot);
    if (!winner) return std::unexpected(std::move(winner.error()));
    // Writing over the sibling of a live winner would bury another atom's key under a
    // newer copy: the slot was not handed out by this store.
    if (winner->is_live()) {
      return std::unexpected(live_write_corrupt(fmt::format(
          "atom slot {} already holds a live key of atom {}", key.slot, winner->owner_id)));
    }
    if (winner->generation == kMaxGeneration) {
      return std::unexpected(
          live_write_corrupt(fmt::format("atom slot {} generation overflow", key.slot)));
    }
    std::uint64_t generation = winner->generation + 1;
    if (generation > kMaxBindableGeneration) {
      return std::unexpected(live_write_corrupt(
          fmt::format("atom slot {} generation exceeds the database binding range", key.slot)));
    }
    staged.offsets.push_back(sibling_copy_offset(key.slot, winner->copy));
    staged.generations.push_back(generation);
  }
  for (const auto& key : keys) store.forget_twin(key.slot);
  if (range) {
    staged.range_offset = range->offset;
    staged.range_size = range->size;
    staged.range = std::move(range->bytes);
  }
  staged.file = std::move(*file);
  return staged;
}

StorageResult<void> write_planned_live(StagedLiveWrite& staged,
                                       std::span<const AtomKeyWrite> keys) {
  if (keys.size() != staged.slots.size()) {
    return std::unexpected(
        StorageError::internal("a planned live write writes the keys it was planned for"));
  }
  std::vector<BlockWrite> writes;
  writes.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    writes.push_back(
        {staged.offsets[i], encode_live_copy(staged.mac, keys[i].atom_id, staged.generations[i],
                                             keys[i].wrapped_key)});
  }
  auto written = write_unsynced(staged.file, staged, writes);
  // The range held the new copies only to write them; it goes now.
  staged.range.reset();
  return written;
}

StorageResult<StagedLiveWrite> stage_live_write(AtomStore& store,
                                                std::span<const AtomKeyWrite> keys) {
  auto staged = plan_live_write(store, keys);
  if (!staged) return staged;
  if (auto r = write_planned_live(*staged, keys); !r) return std::unexpected(std::move(r.error()));
  return staged;
}

StorageResult<void> settle_live_write(StagedLiveWrite& staged) {
  if (auto r = sync_store_file(staged.file); !r) return r;
  auto range = read_slot_range(staged.file, staged.slot_count, staged.slots);
  if (!range) return std::unexpected(std::move(range.error()));
  for (std::size_t i = 0; i < staged.offsets.size(); ++i) {
    std::optional<KeySlotBlock> read;
    std::span<const std::uint8_t> back;
    if (*range) {
      back = (*range)->block(staged.offsets[i]);
    } else {
      auto block = read_block_at(staged.file, staged.offsets[i]);
      if (!block) return std::unexpected(std::move(block.error()));
      back = read.emplace(*block);
    }
    auto record = decode_slot_copy(staged.mac, back);
    if (!record || !record->is_live() || record->generation != staged.generations[i] ||
        record->owner_id != staged.atom_ids[i]) {
      return std::unexpected(live_write_corrupt(
          fmt::format("write_live of atom slot {} did not persist", staged.slots[i])));
    }
  }
  if (auto r = staged.file.close(); !r) return std::unexpected(io_error(r.error()));
  return {};
}

}  // namespace keldorn
