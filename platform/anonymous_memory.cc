#include "platform/anonymous_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/system.h"

namespace keldorn::platform {

namespace {

std::uintptr_t round_up(std::uintptr_t value, std::uintptr_t unit) {
  return (value + unit - 1) / unit * unit;
}

std::uintptr_t page_size() {
  static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// A region of a huge page or more is mapped in whole huge pages: a tail in small pages
// would cost a fault for each of them, more than zeroing the rest of a huge page does.
std::uintptr_t mapped_length(std::size_t size) {
  return size >= kHugePageSize ? round_up(size, kHugePageSize) : round_up(size, page_size());
}

}  // namespace

PlatformResult<std::span<std::uint8_t>> map_anonymous_memory(std::size_t size) {
  if (size == 0) {
    return std::unexpected(
        PlatformError(OsErrorKind::InvalidInput, 0, "cannot map anonymous memory: empty range"));
  }
  // Past this the rounding below would wrap; no machine can map it anyway.
  if (size > std::numeric_limits<std::size_t>::max() / 2) {
    return std::unexpected(PlatformError::from_errno_value(ENOMEM, "cannot map anonymous memory"));
  }
  const std::uintptr_t length = mapped_length(size);
  // Huge pages are mapped with room to start on a huge-page boundary; the unused head
  // and tail go back at once.
  const std::uintptr_t slack = length >= kHugePageSize ? kHugePageSize - page_size() : 0;
  void* p =
      ::mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    return std::unexpected(PlatformError::from_errno("cannot map anonymous memory"));
  }
  const auto base = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t begin = slack != 0 ? round_up(base, kHugePageSize) : base;
  if (begin > base) (void)::munmap(p, begin - base);
  if (const std::uintptr_t end = base + length + slack; end > begin + length) {
    (void)::munmap(reinterpret_cast<void*>(begin + length), end - (begin + length));
  }
  auto* data = reinterpret_cast<std::uint8_t*>(begin);
  advise_huge_pages({data, length});
  std::span<std::uint8_t> region(data, size);
  return region;
}

void unmap_anonymous_memory(std::span<std::uint8_t> region) {
  if (region.empty()) return;
  (void)::munmap(region.data(), mapped_length(region.size()));
}

}  // namespace keldorn::platform
