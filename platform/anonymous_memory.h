// Large, short-lived working memory straight from the kernel: fresh private pages that
// read as zero. A region of a huge page or more is mapped in whole 2 MiB huge pages,
// aligned and advised as such, so that first touching many megabytes costs a fault per
// huge page instead of one per 4 KiB page wherever the kernel offers them. The region
// is released with its own span; nothing else may free it.
#pragma once

#include <cstdint>
#include <span>

#include "platform/platform_error.h"

namespace keldorn::platform {

// A zero-filled writable region of `size` bytes (size > 0); an out-of-memory error when
// the kernel refuses it.
PlatformResult<std::span<std::uint8_t>> map_anonymous_memory(std::size_t size);

// Gives back a region from map_anonymous_memory, whole; an empty span does nothing.
void unmap_anonymous_memory(std::span<std::uint8_t> region);

}  // namespace keldorn::platform
