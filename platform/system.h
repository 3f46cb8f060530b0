// Small services of the operating system: the random source, the memory query and
// advice, and the clocks.
#pragma once

#include <cstdint>
#include <span>

#include "platform/platform_error.h"

namespace keldorn::platform {

// Fills `out` from the kernel's random source (getrandom), for keys, IVs, salts and
// nonces. Blocks only until the kernel's pool is first initialised.
PlatformResult<void> fill_random(std::span<std::uint8_t> out);

// The machine's total physical memory in bytes.
PlatformResult<std::uint64_t> physical_memory_bytes();

// The size of the huge pages the kernel's transparent huge pages use on this platform.
inline constexpr std::uintptr_t kHugePageSize = std::uintptr_t{2} << 20;

// Asks for the whole huge pages inside `region` to be backed by huge pages when first
// touched, which makes filling a large fresh buffer several times cheaper. Advice only:
// a kernel that declines it changes nothing, so nothing is reported.
void advise_huge_pages(std::span<std::uint8_t> region);

// Wall clock since the Unix epoch; a reading before 1970 is returned as 0.
std::uint64_t wall_clock_nanos();
std::int64_t wall_clock_micros();

// A clock that never goes backwards, for intervals and rate limits.
std::uint64_t monotonic_nanos();

}  // namespace keldorn::platform
