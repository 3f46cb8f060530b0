#include "keldorn/atom_live_write.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>

#include "keldorn/key_slot_file.h"

namespace keldorn {

namespace {

constexpr auto kKind = KeySlotStoreKind::Atom;

StorageError corrupt(std::string text) {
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
  if (*highest >= slot_count || count > 2 * slots.size() + key_slot_growth_block(kKind)) {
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
          corrupt(fmt::format("duplicate atom slot {} in live write batch", key.slot)));
    }
  }
  return {};
}

StorageResult<void> write_unsynced(const std::string& path, std::optional<SlotRange>& range,
                                   std::span<const BlockWrite> writes) {
  auto file = platform::File::open(path, platform::OpenOptions::read_write());
  if (!file) return std::unexpected(io_error(file.error()));
  if (range) {
    // The slots' range goes back in one write with the new copies in place: the winners
    // between them are written with the bytes they hold, as the file system would write
    // them anyway with the blocks they share a page with, and a thousand copies cost one
    // system call instead of a thousand.
    for (const auto& write : writes) {
      std::copy(write.block.begin(), write.block.end(),
                range->all().begin() + static_cast<std::ptrdiff_t>(write.offset - range->offset));
    }
    if (auto r = file->write_all_at(range->offset, range->all()); !r) {
      return std::unexpected(io_error(r.error()));
    }
  } else {
    for (const auto& write : writes) {
      if (auto r = file->write_all_at(write.offset, write.block); !r) {
        return std::unexpected(io_error(r.error()));
      }
    }
  }
  if (auto r = file->close(); !r) return std::unexpected(io_error(r.error()));
  return {};
}

}  // namespace

StorageResult<StagedLiveWrite> stage_live_write(const AtomStore& store,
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
  std::vector<BlockWrite> writes;
  writes.reserve(keys.size());
  std::optional<SlotRange> range;
  {
    auto file = open_store_read_only(staged.path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto read = read_slot_range(*file, staged.slot_count, staged.slots);
    if (!read) return std::unexpected(std::move(read.error()));
    range = std::move(*read);
    for (const auto& key : keys) {
      auto winner = range ? select_slot_copy(kKind, staged.mac, key.slot,
                                             range->block(slot_copy_offset(key.slot, 0)),
                                             range->block(slot_copy_offset(key.slot, 1)))
                          : store.read_slot(*file, key.slot);
      if (!winner) return std::unexpected(std::move(winner.error()));
      // Writing over the sibling of a live winner would bury another atom's key under a
      // newer copy: the slot was not handed out by this store.
      if (winner->is_live()) {
        return std::unexpected(corrupt(fmt::format(
            "atom slot {} already holds a live key of atom {}", key.slot, winner->owner_id)));
      }
      if (winner->generation == kMaxGeneration) {
        return std::unexpected(corrupt(fmt::format("atom slot {} generation overflow", key.slot)));
      }
      std::uint64_t generation = winner->generation + 1;
      if (generation > kMaxBindableGeneration) {
        return std::unexpected(corrupt(
            fmt::format("atom slot {} generation exceeds the database binding range", key.slot)));
      }
      writes.push_back(
          {sibling_copy_offset(key.slot, winner->copy),
           encode_live_copy(store.mac_key(), key.atom_id, generation, key.wrapped_key)});
      staged.offsets.push_back(writes.back().offset);
      staged.generations.push_back(generation);
    }
  }
  if (auto r = write_unsynced(staged.path, range, writes); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return staged;
}

StorageResult<void> settle_live_write(const StagedLiveWrite& staged) {
  {
    auto file = platform::File::open(staged.path, platform::OpenOptions::read_write());
    if (!file) return std::unexpected(io_error(file.error()));
    if (auto r = file->sync_data(); !r) return std::unexpected(io_error(r.error()));
    if (auto r = file->close(); !r) return std::unexpected(io_error(r.error()));
  }
  auto file = open_store_read_only(staged.path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto range = read_slot_range(*file, staged.slot_count, staged.slots);
  if (!range) return std::unexpected(std::move(range.error()));
  for (std::size_t i = 0; i < staged.offsets.size(); ++i) {
    std::optional<KeySlotBlock> read;
    std::span<const std::uint8_t> back;
    if (*range) {
      back = (*range)->block(staged.offsets[i]);
    } else {
      auto block = read_block_at(*file, staged.offsets[i]);
      if (!block) return std::unexpected(std::move(block.error()));
      back = read.emplace(*block);
    }
    auto record = decode_slot_copy(staged.mac, back);
    if (!record || !record->is_live() || record->generation != staged.generations[i] ||
        record->owner_id != staged.atom_ids[i]) {
      return std::unexpected(
          corrupt(fmt::format("write_live of atom slot {} did not persist", staged.slots[i])));
    }
  }
  return {};
}

}  // namespace keldorn
