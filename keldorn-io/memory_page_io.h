// A PageIo over process memory, for tests and fault injection. It keeps the file's
// behaviour (reads past the end fail, writes past the end grow the file to exactly
// their end, set_file_len grows with zeros or cuts) but stores the bytes sparsely in
// fixed chunks, so a file of many gigabytes costs only the chunks actually written.
// Thread-safe: reads share a lock, writes and length changes take it exclusive.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "keldorn-io/page_io.h"

namespace keldorn::io {

class MemoryPageIo final : public PageIo {
 public:
  // An empty file of `initial_len` zero bytes.
  explicit MemoryPageIo(std::uint64_t initial_len = 0) : len_(initial_len) {}

  StorageResult<void> read_page(std::uint64_t offset,
                                std::span<std::uint8_t, kPageSlotSize> out) override;
  StorageResult<void> write_page(std::uint64_t offset, PageSlotView slot) override;
  StorageResult<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
  StorageResult<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override;
  StorageResult<void> sync_storage() override { return {}; }
  StorageResult<std::uint64_t> file_len() override;
  StorageResult<void> set_file_len(std::uint64_t len) override;
  StorageResult<void> write_pages(std::span<const OwnedPageWrite> items) override;
  StorageResult<void> write_batch(std::span<const PageWriteRef> items) override;
  StorageResult<void> write_pages_synced(std::span<const OwnedPageWrite> items) override;
  StorageResult<void> write_with_marker(std::uint64_t marker_offset, std::uint8_t marker_byte,
                                        std::uint64_t offset,
                                        std::span<const std::uint8_t> data) override;

  // Bytes of memory held for file contents (whole chunks).
  std::uint64_t resident_bytes() const;

 private:
  static constexpr std::uint64_t kChunkSize = 65536;
  using Chunk = std::array<std::uint8_t, kChunkSize>;

  // Need the lock exclusive.
  void store(std::uint64_t offset, std::span<const std::uint8_t> data);
  void grow_to(std::uint64_t end) { len_ = std::max(len_, end); }
  template <typename Item>
  StorageResult<void> write_slots(std::span<const Item> items);

  mutable std::shared_mutex lock_;
  std::uint64_t len_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Chunk>> chunks_;
};

}  // namespace keldorn::io
