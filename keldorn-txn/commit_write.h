// How a commit reaches the file: the commit-in-progress marker, the page writes in
// batches, the write of the inactive commit slot and the one-byte switch of the active
// index, with the syncs the commit mode asks for. New page versions only ever go to
// ids no commit in force references, and the slot written is always the inactive one,
// so a crash at any point leaves either the old commit or the new one in force; the
// open repairs a commit that was cut short.
//
// Modes (the database options choose one; the server opens and creates with 0):
//   0  marker, slot write, sync, switch, sync: durable when commit returns.
//   1  marker, slot write, sync, switch: the switch may be lost in a crash, which then
//      falls back to the previous commit, never to a mix.
//   2  one unsynced write of slot and switch together. Not crash-safe: only modes 0 and
//      1 are promised durable, and a crash may lose any commit since the last sync.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-io/page_io.h"
#include "keldorn-page/page.h"
#include "keldorn-txn/commit_page_buffer.h"
#include "keldorn-txn/commit_slot.h"

namespace keldorn::txn {

enum class CommitMode : std::uint8_t { Durable = 0, SyncBeforeSwitch = 1, Unsynced = 2 };

// Makes the file long enough for a page slot starting at the given offset.
using FileGrower = std::function<StorageResult<void>(io::PageIo&, std::uint64_t last_slot_offset)>;

// Step by step, in this order; any error is returned at once and leaves the old
// commit in force.

// Modes 0 and 1: byte 20 gets the commit-in-progress bit (no sync: the slot's sync
// makes it durable).
StorageResult<void> mark_commit_in_progress(io::PageIo& io, CommitMode mode,
                                            std::uint8_t commit_flags);

// Grows the file when `cached_length` cannot hold the last dirty page and answers the
// file's new length; else answers `cached_length` without asking the backend.
StorageResult<std::uint64_t> grow_for_pages(io::PageIo& io, std::span<const DirtyPage> pages,
                                            std::uint64_t cached_length, const FileGrower& grow);

struct SwitchOutcome {
  // The new active index.
  std::uint8_t active = 0;
};

// Writes `slot` into the inactive slot and switches byte 20 to it, syncing as the
// mode says. `before_switch`, when given, runs right before the switch (after the
// slot's sync in modes 0 and 1), and its failure is returned before the switch is
// written. When mode 0's final sync fails the commit's durability is unknown:
// `durability_unknown` is set, the marker is put back (old flags | in-progress) and
// synced on a best-effort basis, and the sync's error is returned.
StorageResult<SwitchOutcome> write_slot_and_switch(
    io::PageIo& io, CommitMode mode, std::uint8_t commit_flags, const CommitSlotBytes& slot,
    bool& durability_unknown, const std::function<StorageResult<void>()>& before_switch = {});

}  // namespace keldorn::txn
