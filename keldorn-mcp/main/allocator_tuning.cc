#include "keldorn-mcp/main/allocator_tuning.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/system.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace keldorn::mcp {

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
  // A fixed mmap threshold also stops the library from moving the trim threshold.
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestHeapBlock));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeBytes));
  // A block of kWarmHeapBytes touched and freed again stays as the arena's free top,
  // faulted in already, through huge pages where the kernel grants them.
  if (auto* block = static_cast<std::uint8_t*>(std::malloc(kWarmHeapBytes))) {
    platform::advise_huge_pages({block, kWarmHeapBytes});
    std::memset(block, 0, kWarmHeapBytes);
    // The writes must happen although nothing reads them before the free.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
  }
#endif
}

}  // namespace keldorn::mcp
