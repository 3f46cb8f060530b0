/*
 * Counts processors from the affinity mask, falling back to the hardware thread count.
 */
#include "platform/usable_cores.h"

#include <algorithm>
#include <thread>

namespace keldorn::platform {

std::optional<cpu_set_t> usable_processors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof(mask), &mask) != 0) return std::nullopt;
  return mask;
}

unsigned usable_cores() {
  if (auto mask = usable_processors()) {
    const int count = CPU_COUNT(&*mask);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace keldorn::platform
