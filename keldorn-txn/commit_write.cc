#include "keldorn-txn/commit_write.h"

#include <algorithm>

#include "keldorn-txn/file_header.h"

namespace keldorn::txn {

StorageResult<void> mark_commit_in_progress(io::PageIo& io, CommitMode mode,
                                            std::uint8_t commit_flags) {
  if (mode == CommitMode::Unsynced) return {};
  const std::uint8_t marked = commit_flags | kCommitInProgressBit;
  return io.write_at(kCommitFlagsOffset, std::span(&marked, 1));
}

StorageResult<std::uint64_t> grow_for_pages(io::PageIo& io, std::span<const DirtyPage> pages,
                                            std::uint64_t cached_length, const FileGrower& grow) {
  std::uint64_t last = 0;
  for (const DirtyPage& p : pages) last = std::max(last, io::page_slot_offset(p.id));
  if (pages.empty() || cached_length >= last + io::kPageSlotSize) {
    // No length query when nothing grows: on ext4 a stat of the file makes the next
    // write bump the inode's change counter, and the commit's fdatasync then writes
    // the inode too, one more device write per commit.
    return cached_length;
  }
  if (auto r = grow(io, last); !r) return std::unexpected(std::move(r.error()));
  return io.file_len();
}

StorageResult<SwitchOutcome> write_slot_and_switch(
    io::PageIo& io, CommitMode mode, std::uint8_t commit_flags, const CommitSlotBytes& slot,
    bool& durability_unknown, const std::function<StorageResult<void>()>& before_switch) {
  const auto next = static_cast<std::uint8_t>(1 - (commit_flags & kActiveSlotBit));
  const std::uint64_t slot_offset = commit_slot_offset(next);
  if (mode == CommitMode::Unsynced) {
    if (before_switch) {
      if (auto r = before_switch(); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto r = io.write_with_marker(kCommitFlagsOffset, next, slot_offset, slot); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return SwitchOutcome{next};
  }
  if (auto r = io.write_at(slot_offset, slot); !r) return std::unexpected(std::move(r.error()));
  if (auto r = io.sync_storage(); !r) return std::unexpected(std::move(r.error()));
  if (before_switch) {
    if (auto r = before_switch(); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = io.write_at(kCommitFlagsOffset, std::span(&next, 1)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (mode == CommitMode::Durable) {
    if (auto r = io.sync_storage(); !r) {
      // Whether the switch reached the device is unknown. Put the marker back so a
      // reopen settles it, and refuse further writes until then.
      durability_unknown = true;
      const std::uint8_t marked = commit_flags | kCommitInProgressBit;
      (void)io.write_at(kCommitFlagsOffset, std::span(&marked, 1));
      (void)io.sync_storage();
      return std::unexpected(std::move(r.error()));
    }
  }
  return SwitchOutcome{next};
}

}  // namespace keldorn::txn
