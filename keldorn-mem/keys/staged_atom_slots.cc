#include "keldorn-mem/keys/staged_atom_slots.h"

#include <fmt/format.h>

#include <atomic>
#include <optional>
#include <string>
#include <system_error>

#include "keldorn/atom_key_store.h"
#include "keldorn/atom_live_write.h"

namespace keldorn::mem {

namespace {

// Undoes every taken slot; a failed undo is named beside the error that caused it.
StorageError undo_reservation(AtomStore& store, std::span<const std::uint32_t> slots,
                              std::span<const std::uint64_t> atom_ids, StorageError cause) {
  std::string failures;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    auto undone = store.release_reserved_atom_slot(slots[i], atom_ids[i]);
    if (!undone) {
      if (!failures.empty()) failures += "; ";
      failures += fmt::format("slot {}: {}", slots[i], undone.error().message());
    }
  }
  if (failures.empty()) return cause;
  return StorageError::region_store_corrupt(fmt::format(
      "{}; additionally failed to clean atom allocations: {}", cause.message(), failures));
}

// A batch that has to grow the file grows it by the blocks its own slots need and no
// more: slots made ahead of need would be a file larger than its keys, and a batch that
// fits in the free slots grows nothing.
StorageResult<void> ensure_room(AtomStore& store, std::size_t count) {
  if (store.free_slots().size() >= count) return {};
  return store.ensure_free_unsettled(count);
}

bool same_block_write(const std::optional<BlockWrite>& a, const BlockWrite& b) {
  return a && a->offset == b.offset && a->block == b.block;
}

}  // namespace

AtomSlotRoom make_atom_slot_room(Database& db, std::size_t count, bool create) {
  AtomSlotRoom room;
  {
    auto lock = db.key_slot_stores().lock_atom_store();
    // Only a key creates the file: without `create`, a store not yet made is left to the
    // stage. A store not loaded yet is loaded (or made) on the thread, beside the sealing.
    AtomStore* loaded = lock.loaded();
    if (loaded == nullptr && !create) {
      auto store = lock.store(false);
      if (!store) return room;
      loaded = *store;
    }
    if (loaded != nullptr && loaded->free_slots().size() >= count) return room;
  }
  room.grown_ = std::make_unique<std::atomic<bool>>(false);
  try {
    room.grower_ = KeptThread([&db, count, create, grown = room.grown_.get()] {
      // Whatever goes wrong here is left to stage_atom_slots, which grows the store
      // itself when it finds too few free slots, and to the flush of the batch's keys,
      // which settles a growth still unsettled; nothing may escape the thread.
      std::string path;
      std::optional<BlockWrite> header;
      try {
        auto lock = db.key_slot_stores().lock_atom_store();
        if (auto store = lock.store(create)) {
          const bool unsettled = (*store)->unsettled_growth_header().has_value();
          (void)ensure_room(**store, count);
          if (!unsettled) header = (*store)->unsettled_growth_header();
          if (header) path = (*store)->path();
        }
      } catch (...) {
        header.reset();
      }
      grown->store(true, std::memory_order_release);
      grown->notify_all();
      // The growth is settled here, beside the batch: its slots are flushed before the
      // header that counts them is written into copy A and then copy B, each flushed
      // before the next step, and the growth counts as settled only once both are. The
      // flushes run with the lock released; each write runs under it, and only while
      // this growth is still the one unsettled: once the store has settled it itself or
      // grown again, the copies may hold a newer header, which an older one must not
      // overwrite.
      try {
        if (!header) return;
        auto file = open_store_read_write(path);
        if (!file || !sync_store_file(*file)) return;
        for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{kKeySlotBlockSize}}) {
          const BlockWrite copy{.offset = offset, .block = header->block};
          {
            auto lock = db.key_slot_stores().lock_atom_store();
            AtomStore* store = lock.loaded();
            if (store == nullptr || !same_block_write(store->unsettled_growth_header(), *header) ||
                !write_blocks_at(*file, std::span<const BlockWrite>(&copy, 1))) {
              return;
            }
          }
          if (!sync_store_file(*file)) return;
        }
        auto lock = db.key_slot_stores().lock_atom_store();
        if (AtomStore* store = lock.loaded()) store->growth_settled(*header);
      } catch (...) {
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: stage_atom_slots grows the store itself.
    room.grown_.reset();
  }
  return room;
}

struct StagedAtomSlots::State {
  Database* db = nullptr;
  std::vector<std::uint32_t> slot_numbers;
  std::vector<std::uint64_t> atom_ids;
  // The keys to write, wiped once written or refused.
  std::vector<AtomKeyWrite> writes;
  std::vector<ReservedAtomSlot> reserved;
  std::optional<StagedLiveWrite> write;
  // The generations' outcome, set once before plan_known: a refused plan has undone
  // every slot. Generations foretold from the store's twins are known before the plan,
  // which then has to confirm them.
  StorageResult<void> planned;
  std::atomic<bool> plan_known{false};
  bool foretold = false;
  // Set by a refusal that has undone every slot already.
  bool undone = false;
  // Finished once the keys are flushed, before the growth is settled by the stage itself.
  std::optional<AtomSlotRoom> room;
  // Written by the staging thread, read once it has been joined.
  StorageResult<void> flushed;
  KeptThread stager;
  std::optional<StorageResult<void>> outcome;

  void wipe_writes() {
    for (auto& key : writes) key.wrapped_key.fill(0);
  }

  void publish_plan() {
    plan_known.store(true, std::memory_order_release);
    plan_known.notify_all();
  }

  // Under the atom-store lock, before the slots are handed to the staging thread: when
  // every slot is a twin, the generations follow from what the store wrote there.
  void foretell(const AtomStore& store) {
    std::vector<ReservedAtomSlot> known;
    known.reserve(slot_numbers.size());
    for (std::uint32_t slot : slot_numbers) {
      const auto generation = store.twin_generation(slot);
      if (!generation || *generation >= kMaxBindableGeneration) return;
      known.push_back({slot, *generation + 1});
    }
    reserved = std::move(known);
    foretold = true;
    publish_plan();
  }

  // A refusal under the atom-store lock: every slot is undone at once, and the error is
  // the generations' outcome when they were not known yet, else the stage's.
  void refuse(AtomStore& store, StorageError cause) {
    wipe_writes();
    StorageError error = undo_reservation(store, slot_numbers, atom_ids, std::move(cause));
    undone = true;
    if (foretold) {
      flushed = std::unexpected(std::move(error));
      return;
    }
    planned = std::unexpected(std::move(error));
    publish_plan();
  }

  // Under the atom-store lock: plans the keys' copies, hands out or confirms their
  // generations, then writes the copies unflushed. A refused plan undoes every slot at
  // once; a refused write is left for settle() to undo.
  void stage(AtomStore& store) {
    auto plan = plan_live_write(store, writes);
    if (!plan) return refuse(store, std::move(plan.error()));
    if (foretold) {
      for (std::size_t i = 0; i < writes.size(); ++i) {
        if (plan->generations[i] != reserved[i].generation) {
          return refuse(store, StorageError::region_store_corrupt(fmt::format(
                                   "atom slot {} no longer holds the free copy this store wrote",
                                   slot_numbers[i])));
        }
      }
    } else {
      reserved.reserve(writes.size());
      for (std::size_t i = 0; i < writes.size(); ++i) {
        reserved.push_back({slot_numbers[i], plan->generations[i]});
      }
    }
    write.emplace(std::move(*plan));
    if (!foretold) publish_plan();
    auto written = write_planned_live(*write, writes);
    wipe_writes();
    if (!written) {
      flushed = std::unexpected(std::move(written.error()));
      write.reset();
    }
  }

  // The staging thread's whole work: the stage under the lock, then the flush beside it.
  void stage_and_flush() {
    std::optional<StorageError> unloaded;
    {
      auto lock = db->key_slot_stores().lock_atom_store();
      auto store = lock.store(true);
      if (store) {
        stage(**store);
      } else {
        unloaded.emplace(std::move(store.error()));
      }
    }
    if (unloaded) {
      wipe_writes();
      StorageError error = undo(std::move(*unloaded));
      undone = true;
      if (foretold) {
        flushed = std::unexpected(std::move(error));
      } else {
        planned = std::unexpected(std::move(error));
        publish_plan();
      }
      return;
    }
    if (write) flushed = flush();
  }

  void wait() {
    if (stager.joinable()) {
      stager.join();
    } else if (write) {
      flushed = flush();
      write.reset();
    }
    if (room) room->finish();
  }

  // Flushes and reads back the keys, then settles a growth of the store that the slots
  // may lie in: only slots the header in force counts are durable. The keys' flush runs
  // beside the room's: the growth's slots were written before the keys went over any of
  // them, the room writes its header only once they are flushed, and nothing counts
  // the keys as durable before both flushes are done.
  StorageResult<void> flush() {
    auto keys = settle_live_write(*write);
    if (room) room->finish();
    if (!keys) return keys;
    auto lock = db->key_slot_stores().lock_atom_store();
    AtomStore* store = lock.loaded();
    if (store != nullptr) {
      if (auto r = store->settle_growth(); !r) return r;
    }
    for (std::uint32_t slot : slot_numbers) {
      if (store == nullptr || slot >= store->settled_slot_count()) {
        return std::unexpected(StorageError::region_store_corrupt(
            fmt::format("write_live of atom slot {} did not persist", slot)));
      }
    }
    return {};
  }

  // Takes the atom-store lock again to undo every slot, naming `cause`.
  StorageError undo(StorageError cause) {
    auto lock = db->key_slot_stores().lock_atom_store();
    auto store = lock.store(true);
    if (!store) {
      return StorageError::region_store_corrupt(
          fmt::format("{}; additionally failed to clean atom allocations: {}", cause.message(),
                      store.error().message()));
    }
    return undo_reservation(**store, slot_numbers, atom_ids, std::move(cause));
  }
};

StagedAtomSlots::StagedAtomSlots(std::unique_ptr<State> state) : state_(std::move(state)) {}
StagedAtomSlots::StagedAtomSlots(StagedAtomSlots&&) noexcept = default;

StagedAtomSlots::~StagedAtomSlots() {
  if (!state_ || state_->outcome) return;
  state_->wait();
  if (!state_->undone) {
    (void)state_->undo(StorageError::internal("staged atom slots dropped unsettled"));
  }
}

StorageResult<std::span<const ReservedAtomSlot>> StagedAtomSlots::slots() const {
  state_->plan_known.wait(false, std::memory_order_acquire);
  if (!state_->planned) return std::unexpected(state_->planned.error());
  return std::span<const ReservedAtomSlot>(state_->reserved);
}

bool StagedAtomSlots::settled() const {
  return !state_ || state_->outcome.has_value();
}

StorageResult<void> StagedAtomSlots::settle() {
  if (state_->outcome) return *state_->outcome;
  state_->wait();
  if (!state_->planned) {
    state_->outcome.emplace(std::unexpected(state_->planned.error()));
  } else if (state_->flushed) {
    state_->outcome.emplace();
  } else if (state_->undone) {
    state_->outcome.emplace(std::unexpected(state_->flushed.error()));
  } else {
    state_->outcome.emplace(std::unexpected(state_->undo(std::move(state_->flushed.error()))));
  }
  return *state_->outcome;
}

StorageResult<StagedAtomSlots> stage_atom_slots(Database& db,
                                                std::span<const AtomSlotRequest> requests,
                                                bool flush_aside, AtomSlotRoom room) {
  auto state = std::make_unique<StagedAtomSlots::State>();
  state->db = &db;
  state->room.emplace(std::move(room));
  if (requests.empty()) {
    state->outcome.emplace();
    state->publish_plan();
    return StagedAtomSlots(std::move(state));
  }
  {
    auto lock = db.key_slot_stores().lock_atom_store();
    auto store = lock.store(true);
    if (!store) return std::unexpected(std::move(store.error()));
    if (auto room = ensure_room(**store, requests.size()); !room) {
      return std::unexpected(std::move(room.error()));
    }
    std::vector<std::uint32_t>& slots = state->slot_numbers;
    slots.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      // A slot of an unsettled growth is settled with the keys' own flush.
      auto slot = (*store)->allocate_atom_slot(/*unsettled=*/true);
      if (!slot) {
        // Back on the free list in reverse order, so it is exactly as before.
        for (std::size_t j = slots.size(); j-- > 0;) (*store)->release_atom_slot(slots[j], 0);
        return std::unexpected(std::move(slot.error()));
      }
      slots.push_back(*slot);
    }
    state->writes.reserve(requests.size());
    state->atom_ids.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      state->writes.push_back({slots[i], requests[i].atom_id, requests[i].wrapped_key});
      state->atom_ids.push_back(requests[i].atom_id);
    }
    if (!flush_aside) {
      state->stage(**store);
    } else {
      state->foretell(**store);
      try {
        // The thread waits for this lock to be released before it stages.
        StagedAtomSlots::State* staging = state.get();
        state->stager = KeptThread([staging] {
          // Nothing may escape the thread: a stage or flush that throws fails the batch,
          // whose slots are then undone.
          try {
            staging->stage_and_flush();
          } catch (...) {
            staging->wipe_writes();
            staging->write.reset();
            staging->flushed =
                std::unexpected(StorageError::internal("flushing the atom keys failed"));
            if (!staging->plan_known.load(std::memory_order_acquire)) {
              staging->planned =
                  std::unexpected(StorageError::internal("staging the atom keys failed"));
              staging->publish_plan();
            }
          }
        });
      } catch (const std::system_error&) {
        // No thread to be had: the stage runs here, and settle() flushes on this thread.
        state->stage(**store);
      }
    }
  }
  StagedAtomSlots staged(std::move(state));
  if (!flush_aside) {
    if (auto settled = staged.settle(); !settled) return std::unexpected(settled.error());
  }
  return staged;
}

}  // namespace keldorn::mem
