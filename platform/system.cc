/*
 * Wraps getrandom, sysconf, madvise and clock_gettime for the rest of the program. The clock
 * functions share one reader and differ in the clock they choose and the unit they return.
 */
#include "platform/system.h"

#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace keldorn::platform {

PlatformResult<void> fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // One call may deliver fewer bytes than asked, so each round continues behind those already
    // filled.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PlatformError::from_errno("cannot read the random source"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

PlatformResult<std::uint64_t> physical_memory_bytes() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) {
    return std::unexpected(PlatformError::from_errno("cannot query the physical memory"));
  }
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

namespace {

timespec read_clock(clockid_t id) {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return ts;
}

}  // namespace

void advise_huge_pages(std::span<std::uint8_t> region) {
  // The start rounds up and the end rounds down to 2 MiB. A region from 0x300000 to 0x900000 gives
  // 0x400000 to 0x800000, which is two huge pages.
  auto begin =
      (reinterpret_cast<std::uintptr_t>(region.data()) + kHugePageSize - 1) & ~(kHugePageSize - 1);
  auto end =
      (reinterpret_cast<std::uintptr_t>(region.data()) + region.size()) & ~(kHugePageSize - 1);
  // A region without a whole huge page can give an end below its start, and the unsigned
  // difference would wrap.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::uint64_t wall_clock_nanos() {
  timespec ts = read_clock(CLOCK_REALTIME);
  // A negative second count would turn into a huge value in the unsigned cast.
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

std::int64_t wall_clock_micros() {
  timespec ts = read_clock(CLOCK_REALTIME);
  if (ts.tv_sec < 0) return 0;
  // The division drops the part below a microsecond: 1,999 ns counts as 1.
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

std::uint64_t monotonic_nanos() {
  timespec ts = read_clock(CLOCK_MONOTONIC);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace keldorn::platform
