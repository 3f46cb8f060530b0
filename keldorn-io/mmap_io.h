// The storage backend of an open database: the whole file mapped read/write, reads
// and writes copied out of and into the view. Growing or shrinking drops the view,
// changes the end of file and maps the file again; new file space is reserved on disk
// before it is mapped, so a full disk is an Io error at growth time, never a fault on
// a later store into the view.
//
// Locks: `resize_lock_` serialises every change or query of the file's size; the
// mapping lock guards the view and `mapped_len_`. The resize lock is always taken
// first and never while the mapping lock is held. Readers share the mapping lock;
// writers hold it exclusive only for the copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "keldorn-io/page_io.h"
#include "platform/file.h"
#include "platform/memory_map.h"

namespace keldorn::io {

// A database file is never mapped shorter than this.
inline constexpr std::uint64_t kMinMappedFileLength = 1048576;

class MmapPageIo final : public PageIo {
 public:
  // Takes the open, writable database file (opened and locked by the caller), extends
  // it to at least kMinMappedFileLength bytes and maps it.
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

  // How many times the file was remapped since it was opened; growth is meant to be
  // rare, and this shows it.
  std::uint64_t remap_count() const { return remaps_.load(std::memory_order_relaxed); }

 private:
  explicit MmapPageIo(platform::File file) : file_(std::move(file)) {}

  using ExclusiveLock = std::unique_lock<std::shared_mutex>;

  // The mapping lock held exclusive with the view covering [0, end).
  StorageResult<ExclusiveLock> lock_for_write(std::uint64_t end);
  StorageResult<void> grow_mapping(std::uint64_t target);
  // Needs `resize_lock_` and the mapping lock exclusive.
  StorageResult<void> remap_file(std::uint64_t new_len);
  // Needs the mapping lock (shared is enough) and a view.
  StorageResult<void> flush_view();
  template <typename Item>
  StorageResult<void> write_slots(std::span<const Item> items);

  std::mutex resize_lock_;
  std::shared_mutex map_lock_;
  platform::File file_;
  platform::MemoryMap view_;
  std::uint64_t mapped_len_ = 0;
  std::atomic<std::uint64_t> remaps_{0};
};

}  // namespace keldorn::io
