/*
 * Reads the usable processors once, then narrows the helpers' masks whenever the caller has moved;
 * if that read fails, the count stays 0 and keep_off_caller does nothing.
 */
#include "platform/helper_affinity.h"

#include "platform/process.h"
#include "platform/usable_cores.h"

namespace keldorn::platform {

HelperAffinity::HelperAffinity() : process_(current_process_id()) {
  CPU_ZERO(&usable_);
  if (auto mask = usable_processors()) {
    usable_ = *mask;
    usable_count_ = CPU_COUNT(&usable_);
  }
}

void HelperAffinity::keep_off_caller(std::span<const pthread_t> helpers) {
  const int caller = ::sched_getcpu();
  if (usable_count_ < 2 || caller < 0 || caller == kept_off_) return;
  if (current_process_id() != process_) return;
  cpu_set_t others = usable_;
  CPU_CLR(caller, &others);
  if (CPU_COUNT(&others) == 0) return;
  for (pthread_t helper : helpers) (void)::pthread_setaffinity_np(helper, sizeof(others), &others);
  // Recorded even if a mask was refused, so a failure isn't retried until the caller moves.
  kept_off_ = caller;
}

}  // namespace keldorn::platform
