#include "keldorn-mcp/main/allocator_tuning.h"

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
#endif
}

}  // namespace keldorn::mcp
