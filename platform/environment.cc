/*
 * Looks up a variable with getenv and copies its bytes, so later environment changes can't alter
 * the result.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace keldorn::platform {

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace keldorn::platform
