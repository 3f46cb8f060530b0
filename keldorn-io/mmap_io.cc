#include "keldorn-io/mmap_io.h"

#include <algorithm>
#include <array>

namespace keldorn::io {

namespace {

StorageError os_error(const platform::PlatformError& e) {
  return StorageError::io(e.message());
}

}  // namespace

StorageResult<std::unique_ptr<MmapPageIo>> MmapPageIo::open(platform::File file) {
  auto init_failed = [](const platform::PlatformError& e) {
    return std::unexpected(
        StorageError::io(fmt::format("mmap init failed: {}", e.message()), e.kind()));
  };
  // Every later write would fail; refuse now, as mapping such a file for writing would.
  auto writable = file.is_writable();
  if (!writable) return init_failed(writable.error());
  if (!*writable) {
    return init_failed(
        platform::PlatformError(platform::OsErrorKind::PermissionDenied, 0,
                                fmt::format("{} is not open for writing", file.path())));
  }
  auto len = file.length();
  if (!len) return init_failed(len.error());
  std::uint64_t initial = std::max(*len, kMinMappedFileLength);
  if (*len < initial) {
    // posix_fallocate extends the file, so the new bytes read as zeros and are backed.
    if (auto r = file.reserve(*len, initial - *len); !r) return init_failed(r.error());
  }
  std::unique_ptr<MmapPageIo> io(new MmapPageIo(std::move(file)));
  io->mapped_len_ = initial;
  return io;
}

StorageResult<void> MmapPageIo::read_page(std::uint64_t offset,
                                          std::span<std::uint8_t, kPageSlotSize> out) {
  return read_at(offset, out);
}

StorageResult<void> MmapPageIo::write_page(std::uint64_t offset, PageSlotView slot) {
  return write_at(offset, slot);
}

StorageResult<void> MmapPageIo::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  auto end = checked_range_end(offset, out.size());
  if (!end) return std::unexpected(end.error());
  std::shared_lock lock(range_lock_);
  if (*end > mapped_len_) return std::unexpected(read_past_end_error());
  if (out.empty()) return {};
  // A file cut behind the database's back reads short here: an error, never a signal.
  if (auto r = file_.read_exact_at(offset, out); !r) return std::unexpected(os_error(r.error()));
  return {};
}

StorageResult<void> MmapPageIo::write_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
  auto end = checked_range_end(offset, data.size());
  if (!end) return std::unexpected(end.error());
  if (data.empty()) return {};
  auto lock = lock_for_write(*end);
  if (!lock) return std::unexpected(lock.error());
  if (auto r = file_.write_all_at(offset, data); !r) return std::unexpected(os_error(r.error()));
  return {};
}

StorageResult<void> MmapPageIo::sync_storage() {
  if (auto r = file_.sync_data(); !r) return std::unexpected(os_error(r.error()));
  return {};
}

StorageResult<std::uint64_t> MmapPageIo::file_len() {
  std::lock_guard resize(resize_lock_);
  auto len = file_.length();
  if (!len) return std::unexpected(os_error(len.error()));
  return *len;
}

StorageResult<void> MmapPageIo::set_file_len(std::uint64_t len) {
  std::lock_guard resize(resize_lock_);
  ExclusiveLock lock(range_lock_);
  return remap_file(len);
}

StorageResult<void> MmapPageIo::write_pages(std::span<const OwnedPageWrite> items) {
  return write_slots(items);
}

StorageResult<void> MmapPageIo::write_batch(std::span<const PageWriteRef> items) {
  return write_slots(items);
}

StorageResult<void> MmapPageIo::write_pages_synced(std::span<const OwnedPageWrite> items) {
  if (auto r = write_pages(items); !r) return r;
  return sync_storage();
}

StorageResult<void> MmapPageIo::write_with_marker(std::uint64_t marker_offset,
                                                  std::uint8_t marker_byte, std::uint64_t offset,
                                                  std::span<const std::uint8_t> data) {
  auto end = checked_range_end(offset, data.size());
  if (!end) return std::unexpected(end.error());
  if (marker_offset >= kMaxFileEnd) return std::unexpected(range_error());
  auto lock = lock_for_write(std::max(*end, marker_offset + 1));
  if (!lock) return std::unexpected(lock.error());
  if (!data.empty()) {
    if (auto r = file_.write_all_at(offset, data); !r) return std::unexpected(os_error(r.error()));
  }
  if (auto r = file_.write_all_at(marker_offset, std::span(&marker_byte, 1)); !r) {
    return std::unexpected(os_error(r.error()));
  }
  return {};
}

template <typename Item>
StorageResult<void> MmapPageIo::write_slots(std::span<const Item> items) {
  auto end = batch_end(items);
  if (!end) return std::unexpected(end.error());
  if (items.empty()) return {};
  auto lock = lock_for_write(*end);
  if (!lock) return std::unexpected(lock.error());
  // Each run of slots that follow each other in the file, in list order, is one
  // vectored write; a commit's pages are mostly such runs.
  constexpr std::size_t kRunPieces = 64;
  std::array<std::span<const std::uint8_t>, kRunPieces> run;
  for (std::size_t at = 0; at < items.size();) {
    const std::uint64_t start = items[at].offset;
    std::size_t n = 0;
    while (at + n < items.size() && n < kRunPieces &&
           items[at + n].offset == start + n * kPageSlotSize) {
      run[n] = std::span<const std::uint8_t>(items[at + n].slot);
      ++n;
    }
    auto written = n == 1 ? file_.write_all_at(start, run[0])
                          : file_.write_all_vectored_at(start, std::span(run.data(), n));
    if (!written) return std::unexpected(os_error(written.error()));
    at += n;
  }
  lock->unlock();
  if (items.size() >= kWritebackStartSlots) {
    std::uint64_t low = items[0].offset;
    std::uint64_t high = 0;
    for (const Item& item : items) {
      low = std::min(low, item.offset);
      high = std::max(high, item.offset + kPageSlotSize);
    }
    // Only a head start for the device: a failure here leaves the bytes dirty in the
    // cache, and the sync that makes them durable reports any real write error.
    (void)file_.start_writeback(low, high - low);
  }
  return {};
}

StorageResult<MmapPageIo::ExclusiveLock> MmapPageIo::lock_for_write(std::uint64_t end) {
  ExclusiveLock lock(range_lock_);
  // A concurrent shrink may cut the file again between the growth and the relock.
  while (mapped_len_ < end) {
    lock.unlock();
    if (auto r = grow_mapping(end); !r) return std::unexpected(r.error());
    lock.lock();
  }
  return lock;
}

StorageResult<void> MmapPageIo::grow_mapping(std::uint64_t target) {
  {
    std::shared_lock lock(range_lock_);
    if (mapped_len_ >= target) return {};
  }
  std::lock_guard resize(resize_lock_);
  ExclusiveLock lock(range_lock_);
  if (mapped_len_ >= target) return {};  // another writer grew it meanwhile
  auto file_len = file_.length();
  if (!file_len) return std::unexpected(os_error(file_len.error()));
  return remap_file(std::max(target, *file_len));
}

StorageResult<void> MmapPageIo::remap_file(std::uint64_t new_len) {
  if (new_len > kMaxFileEnd) return std::unexpected(range_error());
  if (new_len != 0 && new_len == mapped_len_) return {};
  remaps_.fetch_add(1, std::memory_order_relaxed);
  mapped_len_ = 0;

  auto change_length = [&]() -> platform::PlatformResult<void> {
    auto current = file_.length();
    if (!current) return std::unexpected(current.error());
    if (new_len <= *current) return file_.set_length(new_len);
    // Reserving extends the file with allocated zero blocks; on failure the file is
    // put back to its old length rather than left with unbacked space.
    auto reserved = file_.reserve(*current, new_len - *current);
    if (!reserved) (void)file_.set_length(*current);
    return reserved;
  };
  if (auto r = change_length(); !r) {
    // Never cover a stale length: cover whatever the file really has now.
    if (auto real = file_.length()) mapped_len_ = *real;
    return std::unexpected(os_error(r.error()));
  }
  mapped_len_ = new_len;
  return {};
}

}  // namespace keldorn::io
