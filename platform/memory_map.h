// A shared memory map of a file. Growth goes through `File::reserve` before `remap`, so
// every mapped byte is backed by allocated disk blocks and a full disk shows up as an
// error at growth time rather than as SIGBUS on a later store.
#pragma once

#include <cstdint>
#include <span>

#include "platform/file.h"

namespace keldorn::platform {

class MemoryMap {
 public:
  MemoryMap() = default;
  ~MemoryMap();
  MemoryMap(MemoryMap&& other) noexcept;
  MemoryMap& operator=(MemoryMap&& other) noexcept;
  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;

  // Maps the first `length` bytes of `file` (length > 0), shared, read-only or writable.
  static PlatformResult<MemoryMap> map(const File& file, std::size_t length, bool writable);

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool writable() const { return writable_; }
  std::span<std::uint8_t> bytes() const { return {data_, size_}; }

  // Writes dirty pages of [offset, offset + length) back to the file and waits (MS_SYNC).
  PlatformResult<void> flush(std::size_t offset, std::size_t length);
  PlatformResult<void> flush_all() { return flush(0, size_); }

  // Changes the mapped length; the mapping may move, so earlier pointers are invalid.
  PlatformResult<void> remap(std::size_t new_length);

  void unmap();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool writable_ = false;
};

}  // namespace keldorn::platform
