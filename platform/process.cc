/*
 * Narrows getpid to 32 unsigned bits; process ids are positive.
 */
#include "platform/process.h"

#include <unistd.h>

namespace keldorn::platform {

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

}  // namespace keldorn::platform
