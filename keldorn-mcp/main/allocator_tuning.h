// The server frees and allocates megabytes of page images, row buffers and request
// trees on every write, from its worker, reader and commit threads. With the C
// library's defaults those allocations, spread over per-thread arenas, keep landing on
// memory the process has not touched yet instead of on what the last call freed, and
// every such page is faulted in one by one: about a third of a large batch's
// processor time. So main puts every thread on one arena that keeps up to
// kKeptFreeBytes of freed memory and serves blocks of up to kLargestHeapBlock from it,
// before any other thread of the program exists, and starts it with kWarmHeapBytes
// faulted in (2 MiB at a fault where huge pages are granted), so that the first calls
// do not fault in their working memory 4 KiB at a time either.
#pragma once

#include <cstddef>

namespace keldorn::mcp {

inline constexpr std::size_t kKeptFreeBytes = std::size_t{64} << 20;
inline constexpr std::size_t kLargestHeapBlock = std::size_t{32} << 20;
inline constexpr std::size_t kWarmHeapBytes = std::size_t{24} << 20;

// Does nothing where the C library offers no such settings.
void keep_freed_memory_for_reuse();

}  // namespace keldorn::mcp
