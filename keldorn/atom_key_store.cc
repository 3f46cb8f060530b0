/*
 * Keeps wrapped atom keys in a file of numbered slots, each stored as two authenticated copies of
 * which one is in force, and erases a key by writing tombstones of a higher generation over both.
 * Loading scans the slots and builds the free list and the twin table, which allocation, release
 * and growth then keep in step with the file. A slot is allocated, written live, and later
 * tombstoned, which puts it back on the free list. Growth appends blank slots first and lets the
 * header count them only after they are flushed. Errors come back as StorageResult values.
 */
#include "keldorn/atom_key_store.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "keldorn/atom_live_write.h"

namespace keldorn {

namespace {

constexpr auto kKind = KeySlotStoreKind::Atom;
// Slots are added in blocks of this many, and a new file starts with one block.
constexpr std::uint32_t kGrowth = 256;
// Growth by one block is allowed only below this count, so the 32-bit slot count cannot wrap: the
// highest count that may still grow is 0xFFFFFEFF, and 256 more make 0xFFFFFFFF.
constexpr std::uint32_t kMaxCountBeforeGrowth = 0xFFFFFF00u;
// A batched read takes the slots between two wanted ones along when these lie at most
// kSlotReadGap slots apart, in spans of at most kSlotsPerRead slots.
constexpr std::uint32_t kSlotReadGap = 8;
constexpr std::uint32_t kSlotsPerRead = 64;
// Batches of at least kParallelRuns such reads are spread over the process's task pool,
// kRunsPerTask reads a task.
constexpr std::size_t kParallelRuns = 64;
constexpr std::size_t kRunsPerTask = 16;

StorageError corrupt(std::string text) {
  return StorageError::region_store_corrupt(std::move(text));
}

// Gives a view into the vector, not a copy, so it ends with the vector's next resize. The vector
// must hold a whole block from offset on, since subspan does not check that.
std::span<const std::uint8_t> block_in(const std::vector<std::uint8_t>& bytes,
                                       std::uint64_t offset) {
  return std::span<const std::uint8_t>(bytes).subspan(offset, kKeySlotBlockSize);
}

// The header in force of an open atom store file, from one read of both its copies.
StorageResult<KeySlotHeader> read_header_in_force(const platform::File& file, std::uint64_t file_id,
                                                  std::span<const std::uint8_t> mac_key) {
  auto bytes = read_bytes_at(file, 0, kKeySlotHeaderSize);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The two copies lie one after the other at the start of the file, and the choice between them
  // also checks the file id and the key.
  auto header = select_header_copy(kKind, mac_key, file_id, block_in(*bytes, 0),
                                   block_in(*bytes, kKeySlotBlockSize));
  if (!header) {
    return std::unexpected(corrupt("no valid atom-store header copy (wrong key or corrupt store)"));
  }
  return *header;
}

// One slot of a file with `usable` slots, both copies read apart.
StorageResult<SlotRecord> read_one_slot(const platform::File& file, std::uint32_t usable,
                                        const KeySlotMac& mac, std::uint32_t slot) {
  // Checked before any read, because slots past the usable count may lie beyond the end of the
  // file or not be counted by the header yet.
  if (slot >= usable)
    return std::unexpected(corrupt(fmt::format("atom slot {} out of bounds", slot)));
  auto a = read_block_at(file, slot_copy_offset(slot, 0));
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = read_block_at(file, slot_copy_offset(slot, 1));
  if (!b) return std::unexpected(std::move(b.error()));
  return select_slot_copy(kKind, mac, slot, *a, *b);
}

// Slots of a file with `usable` slots, each with its own result. In slot order, slots
// lying close together are read as one span of the file: a recall or an open-time check
// asks for thousands of slots, and a read of each costs more than the bytes.
std::vector<StorageResult<SlotRecord>> read_slots_in_runs(const platform::File& file,
                                                          std::uint32_t usable,
                                                          const KeySlotMac& mac,
                                                          std::span<const std::uint32_t> slots) {
  // The SlotRecord values are placeholders: each place belongs to one run, which overwrites it
  // with the slot's record or error. Results keep the caller's order, whatever order the reads
  // take.
  std::vector<StorageResult<SlotRecord>> results(slots.size(), SlotRecord{});
  // Places in `slots`, sorted by slot number. For slots {40, 3, 5} this becomes {1, 2, 0}, so that
  // 3 and 5 can share a read while 40, being 35 slots further on, gets its own.
  std::vector<std::size_t> order(slots.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return slots[a] < slots[b]; });
  // The places of `order` [begin, end) that one read answers.
  struct Run {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < order.size();) {
    const std::uint32_t first = slots[order[i]];
    std::size_t end = i + 1;
    std::uint32_t last = first;
    // An out-of-bounds slot never joins a run: as a first slot it skips this loop, and as a next
    // one it ends it. Sorting puts such slots last, and each gets a run of one.
    while (first < usable && end < order.size()) {
      const std::uint32_t next = slots[order[end]];
      // The slots ascend, so neither difference can wrap. After slot 10, slot 18 still joins and
      // 19 does not; in a run starting at 0, slot 63 is the last that fits. A duplicate has
      // difference 0 and joins, and both places get the result.
      if (next >= usable || next - last > kSlotReadGap || next - first >= kSlotsPerRead) break;
      last = next;
      ++end;
    }
    runs.push_back({i, end});
    i = end;
  }
  // Each run writes only its own slots' results.
  auto read_runs = [&](std::size_t from, std::size_t to) {
    // One buffer for all runs of this call. It is local, so tasks running at the same time never
    // share it.
    std::vector<std::uint8_t> span;
    for (std::size_t r = from; r < to; ++r) {
      const Run run = runs[r];
      const std::uint32_t first = slots[order[run.begin]];
      // Goes through the single read for its out-of-bounds error, so a bad slot number costs the
      // other slots nothing.
      if (first >= usable) {
        results[order[run.begin]] = read_one_slot(file, usable, mac, first);
        continue;
      }
      const std::uint32_t last = slots[order[run.end - 1]];
      // From copy A of the first slot to copy B of the last, with the unwanted slots between them.
      // Slots 3 and 5 read three slots, and slot 5 is then found two slots into the span.
      span.resize(static_cast<std::size_t>(slot_offset(last + 1) - slot_offset(first)));
      if (auto read = file.read_exact_at(slot_offset(first), span); !read) {
        // A short file or a failed read: each slot alone, with its own error.
        for (std::size_t j = run.begin; j < run.end; ++j) {
          results[order[j]] = read_one_slot(file, usable, mac, slots[order[j]]);
        }
        continue;
      }
      for (std::size_t j = run.begin; j < run.end; ++j) {
        const std::uint32_t slot = slots[order[j]];
        const std::uint64_t at = slot_offset(slot) - slot_offset(first);
        results[order[j]] = select_slot_copy(kKind, mac, slot, block_in(span, at),
                                             block_in(span, at + kKeySlotBlockSize));
      }
    }
  };
  // Few reads are done on the calling thread, where handing out tasks would gain little.
  if (runs.size() < kParallelRuns) {
    read_runs(0, runs.size());
  } else {
    // The reads of thousands of scattered slots wait on the file more than they compute,
    // and no run depends on another. A caller may hold a store's mutex, so the wait runs
    // only these tasks, none of the pool's other work that may want it.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs.size(), kRunsPerTask),
                        [&](const tbb::blocked_range<std::size_t>& range) {
                          read_runs(range.begin(), range.end());
                        });
    });
  }
  return results;
}

}  // namespace

// Opens the store at `path`, or makes a new one if the file is missing and `create` is set. Live
// slots are appended to `live` as the scan meets them, so after a failed load it may hold part of
// the list. Any slot without a readable winner fails the whole load.
StorageResult<AtomStore> AtomStore::load(std::string path, std::uint64_t file_id,
                                         std::span<const std::uint8_t> mac_key, bool create,
                                         std::vector<LiveAtomSlot>* live) {
  if (mac_key.size() != kStoreMacKeySize)
    return std::unexpected(StorageError::region_keys_disabled());
  AtomStore store(std::move(path), file_id, crypto::SecretBuffer::from(mac_key));
  const std::string& p = store.path_;

  auto exists = store_file_exists(p);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) {
    if (!create) {
      return std::unexpected(StorageError::io(fmt::format("atom key store '{}' is missing", p),
                                              platform::OsErrorKind::NotFound));
    }
    auto image = new_store_file_image(kKind, mac_key, file_id);
    if (auto r = create_store_file(p, image); !r) return std::unexpected(std::move(r.error()));
    store.slot_count_ = kGrowth;
    // Pushed from 255 down to 0, because slots are taken from the back: slot 0 goes out first.
    for (std::uint32_t i = kGrowth; i-- > 0;) store.free_.push_back(i);
    // The value 1 stands for a twin at generation 0, as twin_generation subtracts one: both copies
    // of each new slot are blank.
    store.twins_.assign(kGrowth, 1);
    return store;
  }

  auto file = open_store_read_only(p);
  if (!file) return std::unexpected(std::move(file.error()));
  auto length = file->length();
  if (!length) return std::unexpected(io_error(length.error()));
  if (*length < kKeySlotHeaderSize)
    return std::unexpected(corrupt("atom store smaller than header"));
  auto header = read_header_in_force(*file, file_id, mac_key);
  if (!header) return std::unexpected(std::move(header.error()));
  // The count rests on the header and on the file's length together, and the twin table, the scan
  // and the length check below all use this value.
  store.slot_count_ = effective_slot_count(header->slot_count, *length);
  // Nothing read here counts as a twin: only copies this store writes itself do.
  store.twins_.assign(store.slot_count_, 0);

  const KeySlotMac mac(mac_key);
  std::vector<BlockWrite> scrubs;
  std::vector<std::uint32_t> scrubbed_slots;
  auto scanned = visit_slots(
      *file, 0, store.slot_count_,
      [&](std::uint32_t slot, std::span<const std::uint8_t> copy_a,
          std::span<const std::uint8_t> copy_b) -> StorageResult<void> {
        auto winner = select_slot_copy(kKind, mac, slot, copy_a, copy_b);
        if (!winner) return std::unexpected(std::move(winner.error()));
        // A slot that reached kMaxBindableGeneration is left out for good, since it has no
        // generation left to bind another key to. Blank and tombstoned slots below that limit are
        // both free.
        if (!winner->is_live() && winner->generation < kMaxBindableGeneration) {
          store.free_.push_back(slot);
        }
        if (winner->is_live() && live != nullptr) {
          live->push_back(
              {.atom_id = winner->owner_id, .slot = slot, .generation = winner->generation});
        }
        // The tombstone wins, but the other copy is not a tombstone and may still hold an erased
        // key, as after an erase cut short between its two writes. It is to be overwritten with
        // the winner's own generation.
        if (winner->is_tombstone() &&
            !is_valid_tombstone(mac, winner->copy == 0 ? copy_b : copy_a)) {
          scrubs.push_back({sibling_copy_offset(slot, winner->copy),
                            encode_tombstone_copy(mac_key, winner->generation)});
          // Runs parallel to `scrubs`: entry i of both belongs to the same slot. The scan goes up
          // through the slots, so the numbers ascend, which the check after the scrub counts on.
          scrubbed_slots.push_back(slot);
        }
        return {};
      });
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  // The file is cut to its counted slots only once every one of them has been read: a
  // load refused for a slot it cannot read leaves the file as it found it.
  if (std::uint64_t expected_length = store_file_length(store.slot_count_);
      *length != expected_length) {
    if (auto r = set_store_file_len(p, expected_length); !r)
      return std::unexpected(std::move(r.error()));
  }

  if (!scrubs.empty()) {
    if (auto r = write_blocks_synced(p, scrubs); !r) return std::unexpected(std::move(r.error()));
    // Read again from a fresh handle, over the slots from the first scrubbed to the
    // last; a scrubbed copy the file no longer holds did not persist either.
    auto again = open_store_read_only(p);
    if (!again) return std::unexpected(std::move(again.error()));
    // Counts the slots the file really holds, so that a file which became shorter is noticed below
    // instead of being read past its end.
    auto held = slots_in_file(*again, scrubbed_slots.back() + 1);
    if (!held) return std::unexpected(std::move(held.error()));
    std::size_t next = 0;
    auto checked = visit_slots(
        *again, scrubbed_slots.front(), *held,
        [&](std::uint32_t slot, std::span<const std::uint8_t> copy_a,
            std::span<const std::uint8_t> copy_b) -> StorageResult<void> {
          // The range from the first to the last scrubbed slot also takes in slots that were not
          // scrubbed; these are passed over. `next` moves only on a confirmed scrub.
          if (next == scrubbed_slots.size() || scrubbed_slots[next] != slot) return {};
          // The offset recorded for the write tells which of the two copies was scrubbed.
          bool copy_b_scrubbed = scrubs[next].offset == slot_copy_offset(slot, 1);
          if (!is_valid_tombstone(mac, copy_b_scrubbed ? copy_b : copy_a)) {
            return std::unexpected(
                corrupt(fmt::format("open scrub of atom slot {} did not persist", slot)));
          }
          ++next;
          return {};
        });
    if (!checked) return std::unexpected(std::move(checked.error()));
    // The file ended before all scrubbed slots were seen, so the first one not confirmed is named
    // in the error.
    if (next != scrubbed_slots.size()) {
      return std::unexpected(
          corrupt(fmt::format("open scrub of atom slot {} did not persist", scrubbed_slots[next])));
    }
  }

  // Collected in ascending order; reversed, pops hand out the lowest index first.
  std::reverse(store.free_.begin(), store.free_.end());
  // Later reads go through the handle that was scanned. A newly created store returns earlier,
  // without handing its reader a file.
  store.reader_.adopt(std::move(*file));
  return store;
}

// Reads through a handle the caller opened, so a batch can look at many slots with one open file.
StorageResult<SlotRecord> AtomStore::read_slot(const platform::File& file,
                                               std::uint32_t slot) const {
  return read_one_slot(file, slot_count_, reader_.mac(), slot);
}

StorageResult<SlotRecord> AtomStore::read_slot(std::uint32_t slot) const {
  auto file = reader_.file();
  if (!file) return std::unexpected(std::move(file.error()));
  // The bound is the count in memory, which may include grown slots that the file's header does
  // not count yet.
  if (slot >= slot_count_)
    return std::unexpected(corrupt(fmt::format("atom slot {} out of bounds", slot)));
  return reader_.read_slot(**file, slot);
}

// The outer error means that the file could not be had at all. Anything wrong with one slot, an
// out-of-bounds number included, stays in that slot's own result, at the same place as in `slots`.
StorageResult<std::vector<StorageResult<SlotRecord>>> AtomStore::read_slots(
    std::span<const std::uint32_t> slots) const {
  auto file = reader_.file();
  if (!file) return std::unexpected(std::move(file.error()));
  // One slot needs no sorting or runs. If it is out of bounds it takes the path below, which turns
  // that into the slot's result and not into a failure of the call.
  if (slots.size() == 1 && slots.front() < slot_count_) {
    return std::vector<StorageResult<SlotRecord>>{reader_.read_slot(**file, slots.front())};
  }
  return read_slots_in_runs(**file, slot_count_, reader_.mac(), slots);
}

StorageResult<std::vector<LiveAtomSlot>> AtomStore::list_live() const {
  auto file = reader_.file();
  if (!file) return std::unexpected(std::move(file.error()));
  // Only slots present in the file are visited. If there are fewer than the store counts, the scan
  // still runs, and the call then fails with the first missing slot, so a short list is never
  // returned as complete.
  auto held = slots_in_file(**file, slot_count_);
  if (!held) return std::unexpected(std::move(held.error()));
  const KeySlotMac& mac = reader_.mac();
  std::vector<LiveAtomSlot> live;
  auto scanned = visit_slots(
      **file, 0, *held,
      [&](std::uint32_t slot, std::span<const std::uint8_t> copy_a,
          std::span<const std::uint8_t> copy_b) -> StorageResult<void> {
        auto winner = select_slot_copy(kKind, mac, slot, copy_a, copy_b);
        if (!winner) return std::unexpected(std::move(winner.error()));
        if (winner->is_live()) {
          live.push_back(
              {.atom_id = winner->owner_id, .slot = slot, .generation = winner->generation});
        }
        return {};
      });
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  if (*held < slot_count_) {
    return std::unexpected(corrupt(fmt::format("atom slot {} out of bounds", *held)));
  }
  return live;
}

// Takes the slot at the back of the free list. With `unsettled` false, the slot handed out is one
// the file's header already counts; with true, the caller may get one from a growth that is still
// pending.
StorageResult<std::uint32_t> AtomStore::allocate_atom_slot(bool unsettled) {
  if (free_.empty()) {
    if (auto r = grow(1); !r) return std::unexpected(std::move(r.error()));
  }
  // Looking at the back is enough, as it is the slot about to go out. With 256 settled slots and
  // growth to 512 pending, slot 256 settles the growth first, while slot 30 goes out without a
  // flush.
  if (!unsettled && free_.back() >= settled_slot_count()) {
    if (auto r = settle_growth(); !r) return std::unexpected(std::move(r.error()));
  }
  std::uint32_t slot = free_.back();
  free_.pop_back();
  return slot;
}

StorageResult<void> AtomStore::ensure_free(std::size_t count) {
  return ensure_free_by(count, true);
}

StorageResult<void> AtomStore::ensure_free_unsettled(std::size_t count) {
  return ensure_free_by(count, false);
}

// Success does not promise `count` free slots: close to the largest slot count it grows by what
// still fits, or not at all. A later allocation from an empty list then reports the overflow.
StorageResult<void> AtomStore::ensure_free_by(std::size_t count, bool settle) {
  if (free_.size() >= count) return {};
  const std::uint64_t missing = count - free_.size();
  // Rounded up to whole blocks: with 100 free and 600 wanted, 500 are missing, and (500 + 255) /
  // 256 gives 2 blocks, or 512 slots.
  std::uint64_t blocks = (missing + kGrowth - 1) / kGrowth;
  // Block by block, each growth needs a count below the limit before it.
  if (slot_count_ >= kMaxCountBeforeGrowth) return {};
  // At 0xFFFFFD00 slots, (0x200 - 1) / 256 + 1 allows 2 blocks, which brings the count exactly to
  // the limit. This also keeps blocks * kGrowth within 32 bits.
  blocks = std::min<std::uint64_t>(blocks, (kMaxCountBeforeGrowth - slot_count_ - 1) / kGrowth + 1);
  return settle ? grow(static_cast<std::uint32_t>(blocks))
                : grow_unsettled(static_cast<std::uint32_t>(blocks));
}

// Grows and settles in one step. If settling fails, the count, the free list and the twin table go
// back to their state before the growth; the blank slots left in the file are overwritten by the
// next growth, which starts at the same length.
StorageResult<void> AtomStore::grow(std::uint32_t blocks) {
  const std::uint32_t old_count = slot_count_;
  const std::size_t old_free = free_.size();
  if (auto r = grow_unsettled(blocks); !r) return r;
  if (auto r = settle_growth(); !r) {
    // The slots the file does not count yet go again, so none is handed out unsettled.
    unsettled_header_.reset();
    // The new slots were put at the front of the free list, so the surplus over the old size is
    // just them. With 3 slots free before and 256 added, the first 256 entries go and the old 3
    // stay.
    free_.erase(free_.begin(),
                free_.begin() + static_cast<std::ptrdiff_t>(free_.size() - old_free));
    slot_count_ = old_count;
    twins_.resize(old_count);
    return r;
  }
  return {};
}

// Makes a pending growth lasting, and does nothing if there is none. On failure the pending header
// is kept, so a later call can start over from the flush.
StorageResult<void> AtomStore::settle_growth() {
  if (!unsettled_header_) return {};
  auto file = open_store_read_write(path_);
  if (!file) return std::unexpected(std::move(file.error()));
  // The new slots are on the device before the header that counts them is written.
  if (auto r = sync_store_file(*file); !r) return r;
  // Copy A at offset 0, then copy B one block further, with the same bytes. Flushing inside the
  // loop keeps both from being torn by one interruption.
  for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{kKeySlotBlockSize}}) {
    const BlockWrite copy{.offset = offset, .block = unsettled_header_->block};
    if (auto r = write_blocks_at(*file, std::span<const BlockWrite>(&copy, 1)); !r) return r;
    if (auto r = sync_store_file(*file); !r) return r;
  }
  if (auto r = file->close(); !r) return std::unexpected(io_error(r.error()));
  unsettled_header_.reset();
  return {};
}

void AtomStore::growth_settled(const BlockWrite& header) {
  // Offset and bytes must both match, so word of some other header write does not clear a growth
  // that is still pending.
  if (unsettled_header_ && unsettled_header_->offset == header.offset &&
      unsettled_header_->block == header.block) {
    unsettled_header_.reset();
  }
}

StorageResult<void> AtomStore::grow_unsettled(std::uint32_t blocks) {
  // There is room for one pending header only, so an earlier growth has to be settled before the
  // next one replaces it.
  if (auto r = settle_growth(); !r) return r;
  if (slot_count_ >= kMaxCountBeforeGrowth)
    return std::unexpected(corrupt("atom-store slot count overflow"));
  auto file = open_store_read_only(path_);
  if (!file) return std::unexpected(std::move(file.error()));
  // Read from the file and not remembered, so the new generation is one above the header actually
  // in force.
  auto header = read_header_in_force(*file, file_id_, mac_key());
  if (!header) return std::unexpected(std::move(header.error()));
  if (header->generation == kMaxGeneration) {
    return std::unexpected(corrupt("atom-store header generation overflow"));
  }
  const std::uint32_t added = blocks * kGrowth;
  // Every block of new slots is the same image of blank copies: one block's image goes
  // out once for each new block, rather than an image of the whole growth built first.
  const auto blank = blank_slots_image(mac_key(), kGrowth);
  const std::vector<std::span<const std::uint8_t>> pieces(blocks,
                                                          std::span<const std::uint8_t>(blank));
  // Written from the end of the counted slots and not flushed here; settle_growth does that. Until
  // this write succeeds nothing in memory has changed, so a failure leaves the store as it was.
  if (auto r = write_pieces_unsynced(path_, store_file_length(slot_count_), pieces); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto new_header = encode_header_copy(kKind, mac_key(),
                                       {.file_id = file_id_,
                                        .slot_count = slot_count_ + added,
                                        .generation = header->generation + 1});
  // Once the new slots are flushed, the new count goes into both copies, copy A first,
  // each flushed before the next: a torn first write leaves the other copy, which does
  // not count the new slots, in force, a torn second one leaves copy A's newer count in
  // force, and once both are written one damaged copy loses nothing of the growth.
  unsettled_header_ = BlockWrite{.offset = 0, .block = new_header};
  // Remembers how many slots the header on file counts, so that allocation can tell the new ones
  // apart.
  settled_count_ = slot_count_;
  std::uint32_t old_count = slot_count_;
  slot_count_ += added;
  // Beneath the slots already free, which go first, as if each block came when the
  // free list ran empty.
  std::vector<std::uint32_t> fresh;
  fresh.reserve(added);
  // Highest first, for the same reason as in load: growth from 256 to 512 puts in 511 down to 256,
  // and once the older free slots are used up, 256 goes out next.
  for (std::uint32_t i = slot_count_; i-- > old_count;) fresh.push_back(i);
  free_.insert(free_.begin(), fresh.begin(), fresh.end());
  // Every new slot holds two blank copies.
  twins_.resize(slot_count_, 1);
  return {};
}

// Puts a slot back for reuse unless its generations are used up. It goes to the back, so it is the
// next one handed out. The twin note is dropped in any case, as the caller has not said that both
// copies match.
void AtomStore::release_atom_slot(std::uint32_t slot, std::uint64_t generation) {
  forget_twin(slot);
  if (generation >= kMaxBindableGeneration) return;
  // Repeated erases of one slot arrive here again; a second entry would hand the same slot to two
  // atoms.
  if (std::find(free_.begin(), free_.end(), slot) != free_.end()) return;
  free_.push_back(slot);
}

void AtomStore::release_twin(std::uint32_t slot, std::uint64_t generation) {
  // Release comes first because it clears the twin note, which is then set anew. A slot too old
  // for reuse gets none.
  release_atom_slot(slot, generation);
  if (generation < kMaxBindableGeneration) set_twin(slot, generation);
}

std::optional<std::uint64_t> AtomStore::twin_generation(std::uint32_t slot) const {
  // Entries hold the generation plus one, with 0 for no known twin: a slot with both copies
  // tombstoned at generation 5 is stored as 6 and gives 5 here.
  if (slot >= twins_.size() || twins_[slot] == 0) return std::nullopt;
  return twins_[slot] - 1;
}

void AtomStore::forget_twin(std::uint32_t slot) {
  if (slot < twins_.size()) twins_[slot] = 0;
}

void AtomStore::set_twin(std::uint32_t slot, std::uint64_t generation) {
  if (slot < twins_.size()) twins_[slot] = generation + 1;
}

// A batch of one key, so single and batched writes take the same path. The result is the
// generation the key was written at.
StorageResult<std::uint64_t> AtomStore::write_live(std::uint32_t slot, std::uint64_t atom_id,
                                                   std::span<const std::uint8_t> wrapped_key) {
  AtomKeyWrite key{.slot = slot, .atom_id = atom_id};
  // The smaller of the two sizes bounds the copy, so a longer input cannot run past the key's
  // fixed field.
  std::copy_n(wrapped_key.begin(), std::min(wrapped_key.size(), kWrappedSlotKeySize),
              key.wrapped_key.begin());
  auto generations = write_live_batch(std::span<const AtomKeyWrite>(&key, 1));
  if (!generations) return std::unexpected(std::move(generations.error()));
  return generations->front();
}

StorageResult<std::vector<std::uint64_t>> AtomStore::write_live_batch(
    std::span<const AtomKeyWrite> keys) {
  auto staged = stage_live_write(*this, keys);
  if (!staged) return std::unexpected(std::move(staged.error()));
  // The generations are returned only after settling has succeeded; a caller never gets one for a
  // write that failed there.
  if (auto settled = settle_live_write(*staged); !settled) {
    return std::unexpected(std::move(settled.error()));
  }
  return std::move(staged->generations);
}

// `winner` must be the slot's current winner and `generation` higher than its own, or the first
// tombstone would not take over. With copy A live at 4, tombstone 5 goes into copy B, is read
// back, and then goes over copy A.
StorageResult<void> AtomStore::write_tombstone_pair(std::uint32_t slot, const SlotRecord& winner,
                                                    std::uint64_t generation) {
  // The tombstone goes over the losing copy first: once it is durable it wins by
  // generation, and only then is the live copy overwritten. A write torn at either step
  // leaves the slot fully live or fully erased; overwriting the live copy first could
  // tear it into garbage and let the sibling's older state win.
  forget_twin(slot);
  auto tombstone = encode_tombstone_copy(mac_key(), generation);
  std::uint64_t first = sibling_copy_offset(slot, winner.copy);
  if (auto r = write_block_synced(path_, first, tombstone); !r) return r;
  // The live copy may be overwritten only if the tombstone really stands in the file, so it is
  // decoded again and its generation compared first.
  auto back = read_block_at(path_, first);
  if (!back) return std::unexpected(std::move(back.error()));
  auto record = decode_slot_copy(mac_key(), *back);
  if (!record || !record->is_tombstone() || record->generation != generation) {
    return std::unexpected(corrupt(fmt::format("tombstone of atom slot {} did not persist", slot)));
  }
  return write_block_synced(path_, slot_copy_offset(slot, winner.copy), tombstone);
}

// Erases the key of one atom, provided the slot still holds that atom at the expected generation.
// Calling it again after success is harmless: with expected generation 4 the first call writes
// tombstone 5, and the second finds 5 above 4, checks the sibling and succeeds.
StorageResult<void> AtomStore::tombstone_atom_slot(std::uint32_t slot, std::uint64_t atom_id,
                                                   std::uint64_t expected_generation) {
  auto winner = read_slot(slot);
  if (!winner) return std::unexpected(std::move(winner.error()));
  switch (winner->state) {
    case SlotState::Free:
      return std::unexpected(
          corrupt(fmt::format("forget of atom slot {} which holds no live key", slot)));
    case SlotState::Live: {
      if (winner->owner_id != atom_id) {
        return std::unexpected(corrupt(
            fmt::format("atom slot {} holds atom {} not {}", slot, winner->owner_id, atom_id)));
      }
      if (winner->generation != expected_generation) {
        return std::unexpected(
            corrupt(fmt::format("atom slot {} holds atom {} at gen {} not {}", slot, atom_id,
                                winner->generation, expected_generation)));
      }
      // The tombstone needs a generation above the live one, and at the maximum there is none.
      if (winner->generation == kMaxGeneration) {
        return std::unexpected(corrupt(fmt::format("atom slot {} generation overflow", slot)));
      }
      std::uint64_t generation = winner->generation + 1;
      if (auto r = write_tombstone_pair(slot, *winner, generation); !r) return r;
      // Both copies now carry the same tombstone, so the slot goes back as a twin.
      release_twin(slot, generation);
      return {};
    }
    case SlotState::Tombstoned:
      if (expected_generation == kMaxGeneration) {
        return std::unexpected(corrupt(fmt::format("atom slot {} generation cannot advance past {}",
                                                   slot, expected_generation)));
      }
      if (winner->generation > expected_generation) {
        if (auto r = scrub_sibling_copy(slot, winner->generation, winner->copy); !r) return r;
        // Not released as a twin: the sibling may be a valid tombstone of another generation,
        // which the scrub leaves alone.
        release_atom_slot(slot, winner->generation);
        return {};
      }
      // A tombstone no newer than the expected live generation cannot come from erasing that key,
      // so it is reported and not taken as done.
      return std::unexpected(
          corrupt(fmt::format("atom slot {} is tombstoned at gen {} before {}", slot,
                              winner->generation, expected_generation + 1)));
  }
  return {};
}

// Makes sure that the copy not in force holds a tombstone too, for a slot whose winner is one
// already. The write repeats the winner's generation, and is read back before success is reported.
StorageResult<void> AtomStore::scrub_sibling_copy(std::uint32_t slot, std::uint64_t generation,
                                                  std::uint8_t winner_copy) {
  forget_twin(slot);
  std::uint64_t offset = sibling_copy_offset(slot, winner_copy);
  auto sibling = read_block_at(path_, offset);
  if (!sibling) return std::unexpected(std::move(sibling.error()));
  // Any valid tombstone will do, whatever its generation, since it holds no key. This saves a
  // flushed write on repeated calls.
  if (is_valid_tombstone(mac_key(), *sibling)) return {};
  if (auto r = write_block_synced(path_, offset, encode_tombstone_copy(mac_key(), generation));
      !r) {
    return r;
  }
  auto back = read_block_at(path_, offset);
  if (!back) return std::unexpected(std::move(back.error()));
  if (!is_valid_tombstone(mac_key(), *back)) {
    return std::unexpected(
        corrupt(fmt::format("sibling scrub of atom slot {} did not persist", slot)));
  }
  return {};
}

// Gives back a slot that was allocated for `atom_id` when the outcome of its write is unknown.
// What the file holds decides: nothing, the atom's live key, or a tombstone. A live key of another
// atom is an error and stays untouched.
StorageResult<void> AtomStore::release_reserved_atom_slot(std::uint32_t slot,
                                                          std::uint64_t atom_id) {
  auto winner = read_slot(slot);
  if (!winner) return std::unexpected(std::move(winner.error()));
  switch (winner->state) {
    case SlotState::Free: {
      // The live copy never landed; tombstone both copies so the slot's generation
      // moves past anything the failed write might have recorded.
      if (winner->generation == kMaxGeneration) {
        return std::unexpected(corrupt(
            fmt::format("atom slot {} generation overflow during reservation cleanup", slot)));
      }
      std::uint64_t generation = winner->generation + 1;
      forget_twin(slot);
      auto tombstone = encode_tombstone_copy(mac_key(), generation);
      // Each copy is flushed on its own, so one of them stays whole if the other write is torn.
      if (auto r = write_block_synced(path_, sibling_copy_offset(slot, winner->copy), tombstone);
          !r) {
        return r;
      }
      if (auto r = write_block_synced(path_, slot_copy_offset(slot, winner->copy), tombstone); !r) {
        return r;
      }
      auto file = open_store_read_only(path_);
      if (!file) return std::unexpected(std::move(file.error()));
      // Both copies must hold the new generation before the slot is released as a twin.
      for (std::uint8_t copy : {std::uint8_t{0}, std::uint8_t{1}}) {
        auto back = read_block_at(*file, slot_copy_offset(slot, copy));
        if (!back) return std::unexpected(std::move(back.error()));
        auto record = decode_slot_copy(mac_key(), *back);
        if (!record || !record->is_tombstone() || record->generation != generation) {
          return std::unexpected(
              corrupt(fmt::format("cleanup of reserved atom slot {} did not persist", slot)));
        }
      }
      release_twin(slot, generation);
      return {};
    }
    case SlotState::Live:
      if (winner->owner_id != atom_id) {
        return std::unexpected(corrupt(fmt::format(
            "reserved atom slot {} changed owner from {} to {}", slot, atom_id, winner->owner_id)));
      }
      // The write did land, so the key is erased in the usual way, with the generation just read
      // as the expected one.
      return tombstone_atom_slot(slot, atom_id, winner->generation);
    case SlotState::Tombstoned:
      if (auto r = scrub_sibling_copy(slot, winner->generation, winner->copy); !r) return r;
      release_atom_slot(slot, winner->generation);
      return {};
  }
  return {};
}

// Erases many keys with two flushed batches of writes instead of two flushed writes a slot.
// Receipts cover only keys erased by this call, so there may be fewer than requests. An error
// while planning comes before any live key is touched, though siblings of slots erased earlier may
// have been scrubbed by then.
StorageResult<std::vector<TombstoneReceipt>> AtomStore::tombstone_batch(
    std::span<const TombstoneRequest> requests) {
  {
    std::unordered_set<std::uint32_t> seen;
    for (const auto& request : requests) {
      // Both requests would be planned from the same winner, and the slot would be written and
      // released twice.
      if (!seen.insert(request.slot).second) {
        return std::unexpected(
            corrupt(fmt::format("duplicate atom slot {} in tombstone batch", request.slot)));
      }
    }
  }

  // What to do for one live slot: which copy holds the key, and the generation of its tombstone.
  // The request is pointed to, not copied, and stays valid because the caller's span outlives the
  // call.
  struct Plan {
    const TombstoneRequest* request;
    std::uint8_t winner_copy;
    std::uint64_t generation;
  };
  std::vector<Plan> plans;
  {
    auto file = open_store_read_only(path_);
    if (!file) return std::unexpected(std::move(file.error()));
    for (const auto& request : requests) {
      auto winner = read_slot(*file, request.slot);
      if (!winner) return std::unexpected(std::move(winner.error()));
      switch (winner->state) {
        case SlotState::Live:
          // Leaves the switch without a plan or a receipt: the key asked about is no longer in
          // force here. tombstone_atom_slot reports an error in the same case.
          if (winner->owner_id != request.atom_id) break;  // reused by another atom since
          if (winner->generation != request.generation) {
            return std::unexpected(
                corrupt(fmt::format("atom slot {} holds atom {} at gen {} not {}", request.slot,
                                    request.atom_id, winner->generation, request.generation)));
          }
          if (winner->generation == kMaxGeneration) {
            return std::unexpected(
                corrupt(fmt::format("atom slot {} generation overflow", request.slot)));
          }
          plans.push_back({&request, winner->copy, winner->generation + 1});
          break;
        case SlotState::Tombstoned:
          if (request.generation == kMaxGeneration) {
            return std::unexpected(
                corrupt(fmt::format("atom slot {} generation cannot advance past {}", request.slot,
                                    request.generation)));
          }
          if (winner->generation > request.generation) {
            // Erased by an earlier call: only make sure the sibling holds no key either.
            if (auto r = scrub_sibling_copy(request.slot, winner->generation, winner->copy); !r) {
              return std::unexpected(std::move(r.error()));
            }
            // No receipt for this one, as the key was erased before this call.
            release_atom_slot(request.slot, winner->generation);
            break;
          }
          return std::unexpected(
              corrupt(fmt::format("atom slot {} is tombstoned at gen {} before {}", request.slot,
                                  winner->generation, request.generation + 1)));
        case SlotState::Free:
          return std::unexpected(
              corrupt(fmt::format("forget of atom slot {} which holds no live key", request.slot)));
      }
    }
  }
  if (plans.empty()) return std::vector<TombstoneReceipt>{};

  std::vector<BlockWrite> firsts;
  std::vector<BlockWrite> seconds;
  for (const auto& plan : plans) {
    // From the first write on, the copies may differ. If the batch fails midway, the slots stay
    // off the free list and without a twin note.
    forget_twin(plan.request->slot);
    auto tombstone = encode_tombstone_copy(mac_key(), plan.generation);
    // Losing copies first, as in write_tombstone_pair: a torn write never leaves a slot
    // half erased.
    firsts.push_back({sibling_copy_offset(plan.request->slot, plan.winner_copy), tombstone});
    seconds.push_back({slot_copy_offset(plan.request->slot, plan.winner_copy), tombstone});
  }
  // All first tombstones are flushed and read back before any live copy is overwritten. If the
  // call stops in between, the tombstones win by generation, and the next load scrubs the
  // remaining live copies.
  if (auto r = write_blocks_synced(path_, firsts); !r) return std::unexpected(std::move(r.error()));
  // firsts[i] was built from plans[i], so the index pairs each block with its expected generation.
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    auto back = read_block_at(path_, firsts[i].offset);
    if (!back) return std::unexpected(std::move(back.error()));
    auto record = decode_slot_copy(mac_key(), *back);
    if (!record || !record->is_tombstone() || record->generation != plans[i].generation) {
      return std::unexpected(corrupt(
          fmt::format("tombstone_batch slot at offset {} did not persist", firsts[i].offset)));
    }
  }
  if (auto r = write_blocks_synced(path_, seconds); !r)
    return std::unexpected(std::move(r.error()));

  std::vector<TombstoneReceipt> receipts;
  receipts.reserve(plans.size());
  for (const auto& plan : plans) {
    // Slots become free only after the second batch is flushed, so none can be handed out while
    // its old key may still stand in a copy.
    release_twin(plan.request->slot, plan.generation);
    receipts.push_back({.atom_id = plan.request->atom_id,
                        .previous_generation = plan.generation - 1,
                        .slot = plan.request->slot,
                        .generation = plan.generation});
  }
  return receipts;
}

// Answers from the file, count and key passed in and uses none of the store's own state. Answers
// are in the order of the queries; an out-of-bounds or unreadable slot fails the whole call.
StorageResult<std::vector<bool>> AtomStore::slots_live(std::uint32_t slot_count,
                                                       const platform::File& file,
                                                       std::span<const std::uint8_t> mac_key,
                                                       std::span<const AtomSlotQuery> queries) {
  const KeySlotMac mac(mac_key);
  std::vector<bool> live;
  live.reserve(queries.size());
  for (const auto& query : queries) {
    if (query.slot >= slot_count) {
      return std::unexpected(corrupt(fmt::format("atom slot {} out of bounds", query.slot)));
    }
    auto a = read_block_at(file, slot_copy_offset(query.slot, 0));
    if (!a) return std::unexpected(std::move(a.error()));
    auto b = read_block_at(file, slot_copy_offset(query.slot, 1));
    if (!b) return std::unexpected(std::move(b.error()));
    auto winner = select_slot_copy(kKind, mac, query.slot, *a, *b);
    if (!winner) return std::unexpected(std::move(winner.error()));
    // Owner and generation must both match: if atom 7 was bound at generation 3 and the slot was
    // later reused, the query for 7 at 3 gives false, even if 7 itself holds the slot again at 5.
    live.push_back(winner->is_live() && winner->owner_id == query.atom_id &&
                   winner->generation == query.generation);
  }
  return live;
}

// Returns the usable slot count, worked out from header and file length as in load, but changes
// nothing in the file and scans no slots.
StorageResult<std::uint32_t> read_atom_store_header(const platform::File& file,
                                                    std::uint64_t file_id,
                                                    std::span<const std::uint8_t> mac_key) {
  auto header = read_header_in_force(file, file_id, mac_key);
  if (!header) return std::unexpected(std::move(header.error()));
  auto length = file.length();
  if (!length) return std::unexpected(io_error(length.error()));
  return effective_slot_count(header->slot_count, *length);
}

// Reads slots without an AtomStore: it opens the file anew and checks the header on each call, so
// the count is the one on file, without growth that is still pending. Failing to open the file or
// read its header fails the call; a bad slot fails only its own entry.
StorageResult<std::vector<StorageResult<SlotRecord>>> read_atom_slot_batch(
    const std::string& path, std::uint64_t file_id, std::span<const std::uint8_t> mac_key,
    std::span<const std::uint32_t> slots) {
  auto file = open_store_read_only(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto usable = read_atom_store_header(*file, file_id, mac_key);
  if (!usable) return std::unexpected(std::move(usable.error()));
  // The temporary KeySlotMac lives until the call returns, and the call waits for its parallel
  // tasks, so none of them outlives it.
  return read_slots_in_runs(*file, *usable, KeySlotMac(mac_key), slots);
}

}  // namespace keldorn
