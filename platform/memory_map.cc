/*
 * Owns one shared mapping of a file from its first byte, so stores through a writable map reach
 * the file itself. map creates it, flush waits until a range is written back, remap changes its
 * size, and unmap runs on destruction and before a move assignment takes over another map. A null
 * data_ means that nothing is mapped.
 */
#include "platform/memory_map.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace keldorn::platform {

MemoryMap::~MemoryMap() {
  unmap();
}

MemoryMap::MemoryMap(MemoryMap&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      writable_(other.writable_) {}

MemoryMap& MemoryMap::operator=(MemoryMap&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    writable_ = other.writable_;
  }
  return *this;
}

PlatformResult<MemoryMap> MemoryMap::map(const File& file, std::size_t length, bool writable) {
  if (length == 0) {
    return std::unexpected(PlatformError(OsErrorKind::InvalidInput, 0,
                                         fmt::format("cannot map {}: empty range", file.path())));
  }
  int prot = PROT_READ | (writable ? PROT_WRITE : 0);
  // The mapping stays valid after `file` is closed. It may extend past the end of the file, but
  // touching whole pages beyond that end raises SIGBUS.
  void* p = ::mmap(nullptr, length, prot, MAP_SHARED, file.fd(), 0);
  if (p == MAP_FAILED) {
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot map {}", file.path())));
  }
  MemoryMap m;
  m.data_ = static_cast<std::uint8_t*>(p);
  m.size_ = length;
  m.writable_ = writable;
  return m;
}

PlatformResult<void> MemoryMap::flush(std::size_t offset, std::size_t length) {
  if (data_ == nullptr || length == 0) return {};
  // Subtracting avoids overflow in offset + length. With size 100, offset 60 and length 50, 50 >
  // 40 is refused.
  if (offset > size_ || length > size_ - offset) {
    return std::unexpected(
        PlatformError(OsErrorKind::InvalidInput, 0, "flush range outside the map"));
  }
  // msync wants a page-aligned start.
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, offset 5000 and length 100 give start 4096 and a synced length of 1004.
  std::size_t start = offset / page * page;
  if (::msync(data_ + start, length + (offset - start), MS_SYNC) != 0) {
    return std::unexpected(PlatformError::from_errno("cannot flush the memory map"));
  }
  return {};
}

PlatformResult<void> MemoryMap::remap(std::size_t new_length) {
  if (data_ == nullptr || new_length == 0) {
    return std::unexpected(
        PlatformError(OsErrorKind::InvalidInput, 0, "cannot remap an empty map"));
  }
  // The map may move, so pointers into the old one must not be used after success. On failure the
  // old map and its fields stay valid.
  void* p = ::mremap(data_, size_, new_length, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return std::unexpected(PlatformError::from_errno("cannot remap the file"));
  data_ = static_cast<std::uint8_t*>(p);
  size_ = new_length;
  return {};
}

void MemoryMap::unmap() {
  if (data_ != nullptr) {
    ::munmap(data_, size_);
    // Clearing the fields makes a repeated call harmless.
    data_ = nullptr;
    size_ = 0;
  }
}

}  // namespace keldorn::platform
