// A batched live key write into the atom key store, in two halves. stage_live_write,
// under the atom-store mutex, reads the slots' winners (a twin's by comparing its bytes
// with the copy the store wrote, no MAC to check), refuses a live one, and writes each
// new copy over its slot's losing copy without flushing; it is plan_live_write, which
// settles every new generation and writes nothing, followed by write_planned_live, so a
// caller may hand out the generations before the copies are written, under the same
// hold of the mutex. settle_live_write then flushes the store
// file and reads every new copy back. A staged write carries its own copy of the slot MAC and its
// own handle of the file, and touches no store state, so it may settle on another thread with the
// mutex released: the store's other writes go to other slots, since the staged slots
// stay with their writer until it has settled them. No key of a staged write may be
// relied on (no row that names it committed) before it has settled.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn/atom_key_store.h"
#include "keldorn/key_slot_format.h"
#include "platform/file.h"

namespace keldorn {

struct StagedLiveWrite {
  explicit StagedLiveWrite(const AtomStore& store)
      : path(store.path()), slot_count(store.slot_count()), mac(store.mac_key()) {}

  std::string path;
  std::uint32_t slot_count = 0;
  KeySlotMac mac;
  // Opened for writing by the stage; the settle flushes and reads back through it.
  platform::File file;
  // Per key, in the order given: its slot, its atom, the file offset of its new copy
  // and the new (live) generation.
  std::vector<std::uint32_t> slots;
  std::vector<std::uint64_t> atom_ids;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> generations;
  // The slots' range as the plan read it, to be written back whole with the new copies
  // in place; none when the slots lie too far apart and are written one by one.
  std::uint64_t range_offset = 0;
  std::size_t range_size = 0;
  std::unique_ptr<std::uint8_t[]> range;
};

// Writes the new copies; nothing is flushed. The checks and their messages are those
// of AtomStore::write_live_batch, which is this followed by settle_live_write. The
// written slots are twins no more.
StorageResult<StagedLiveWrite> stage_live_write(AtomStore& store,
                                                std::span<const AtomKeyWrite> keys);

// The checks and the new generations of stage_live_write, with the written slots' twins
// forgotten; nothing is written yet. The same mutex hold must then write_planned_live
// the same keys in the same order, which writes the new copies without flushing.
StorageResult<StagedLiveWrite> plan_live_write(AtomStore& store,
                                               std::span<const AtomKeyWrite> keys);
StorageResult<void> write_planned_live(StagedLiveWrite& staged, std::span<const AtomKeyWrite> keys);

// Flushes the file, then reads each new copy back: one that is not the live copy of
// its atom at its generation fails with "write_live of atom slot {} did not persist".
StorageResult<void> settle_live_write(StagedLiveWrite& staged);

}  // namespace keldorn
