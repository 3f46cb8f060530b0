// How many processors this process may run on: the count of its affinity mask, which
// a taskset or a container's CPU set lowers below the machine's hardware threads. Thread
// pools size themselves by it, so a process held to one core starts no helpers that
// would only take turns with it.
#pragma once

namespace keldorn::platform {

// At least 1. The hardware thread count when the mask cannot be read.
unsigned usable_cores();

}  // namespace keldorn::platform
