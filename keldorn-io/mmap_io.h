// The storage backend of an open database file. Bytes move with positioned reads and
// writes (pread; pwrite, and pwritev for page batches), not through a memory map, and
// `mapped_len_` is the length of the file the backend covers: reads must end inside it,
// writes past it grow the file first. (The name is kept from when the file was mapped.)
//
// Why positioned I/O is coherent and cheaper: on Linux the page cache is the one copy of
// a file's bytes, so a write is visible to every later read at once, and no view exists
// that could hold bytes the file does not. Copying into a shared writable mapping made
// every writeback write-protect the dirty page table entries on every CPU (a TLB
// shootdown) and the next store fault them back in; a mapping also turned a read of a
// file cut short behind our back, or a store into a hole of a sparse copy on a full
// disk, into SIGBUS. Here those are Io errors: a short read, or ENOSPC from the write.
//
// Durability: nothing is ever written through a view, so "flush the view, then the
// file" is one fdatasync: it writes back every completed write and the metadata needed
// to read it (the file's length). A batch of kWritebackStartSlots slots or more also
// starts the device writing it back at once (sync_file_range), so that in a large commit
// the device works on the first batches while later ones are still being encrypted, and
// the commit's sync has less left to wait for; that changes when bytes reach the device,
// never which syncs are made or what they promise. Growth reserves the new space on disk
// (fallocate) before any write lands in it, so a full disk fails at growth time and a failed growth
// writes nothing.
//
// Locks: `resize_lock_` serialises every change or query of the file's size; the range
// lock guards `mapped_len_`. The resize lock is always taken first and never while the
// range lock is held. Readers share the range lock; writers hold it exclusive for the
// write calls, so no read sees half of a write_with_marker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "keldorn-io/page_io.h"
#include "platform/file.h"

namespace keldorn::io {

// A database file is never shorter than this while open.
inline constexpr std::uint64_t kMinMappedFileLength = 1048576;
// Page batches of at least this many slots start their writeback as soon as written.
inline constexpr std::size_t kWritebackStartSlots = 16;

class MmapPageIo final : public PageIo {
 public:
  // Takes the open, writable database file (opened and locked by the caller) and
  // extends it to at least kMinMappedFileLength bytes.
  static StorageResult<std::unique_ptr<MmapPageIo>> open(platform::File file);

  MmapPageIo(const MmapPageIo&) = delete;
  MmapPageIo& operator=(const MmapPageIo&) = delete;
  ~MmapPageIo() override = default;

  StorageResult<void> read_page(std::uint64_t offset,
                                std::span<std::uint8_t, kPageSlotSize> out) override;
  StorageResult<void> write_page(std::uint64_t offset, PageSlotView slot) override;
  StorageResult<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
  StorageResult<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override;
  StorageResult<void> sync_storage() override;
  StorageResult<std::uint64_t> file_len() override;
  StorageResult<void> set_file_len(std::uint64_t len) override;
  StorageResult<void> write_pages(std::span<const OwnedPageWrite> items) override;
  StorageResult<void> write_batch(std::span<const PageWriteRef> items) override;
  StorageResult<void> write_pages_synced(std::span<const OwnedPageWrite> items) override;
  StorageResult<void> write_with_marker(std::uint64_t marker_offset, std::uint8_t marker_byte,
                                        std::uint64_t offset,
                                        std::span<const std::uint8_t> data) override;

  // How many times the covered length was changed since the file was opened; growth is
  // meant to be rare, and this shows it.
  std::uint64_t remap_count() const { return remaps_.load(std::memory_order_relaxed); }

 private:
  explicit MmapPageIo(platform::File file) : file_(std::move(file)) {}

  using ExclusiveLock = std::unique_lock<std::shared_mutex>;

  // The range lock held exclusive with the file covering [0, end).
  StorageResult<ExclusiveLock> lock_for_write(std::uint64_t end);
  StorageResult<void> grow_mapping(std::uint64_t target);
  // Needs `resize_lock_` and the range lock exclusive.
  StorageResult<void> remap_file(std::uint64_t new_len);
  template <typename Item>
  StorageResult<void> write_slots(std::span<const Item> items);

  std::mutex resize_lock_;
  std::shared_mutex range_lock_;
  platform::File file_;
  std::uint64_t mapped_len_ = 0;
  std::atomic<std::uint64_t> remaps_{0};
};

}  // namespace keldorn::io
