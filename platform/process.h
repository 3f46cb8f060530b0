// The identity of the running process, for names that must not collide with those of
// another process working in the same directory.
#pragma once

#include <cstdint>

namespace keldorn::platform {

std::uint32_t current_process_id();

}  // namespace keldorn::platform
