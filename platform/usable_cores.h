// Which processors this process may run on, and how many: its affinity mask, which
// a taskset or a container's CPU set lowers below the machine's hardware threads. Thread
// pools size themselves by it, so a process held to one core starts no helpers that
// would only take turns with it.
#pragma once

#include <sched.h>

#include <optional>

namespace keldorn::platform {

// The processors the calling thread may run on, or none when the mask cannot be read.
std::optional<cpu_set_t> usable_processors();

// At least 1. The hardware thread count when the mask cannot be read.
unsigned usable_cores();

}  // namespace keldorn::platform
