// Reading the process environment. Values are bytes: they need not be valid UTF-8.
#pragma once

#include <optional>
#include <string>

namespace keldorn::platform {

// The value of `name`, or nothing when it is not set (an empty value is set).
std::optional<std::string> environment_variable(const std::string& name);

}  // namespace keldorn::platform
