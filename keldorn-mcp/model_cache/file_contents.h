// Whole-file reads for snapshot verification: the file is opened without following a
// link and read to its end, so what is returned is exactly what was hashed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace keldorn::mcp {

platform::PlatformResult<std::vector<std::uint8_t>> read_file_contents(const std::string& path);

}  // namespace keldorn::mcp
