// Lines for the operator on standard error, each prefixed with the program's name.
// Standard output belongs to the protocol alone.
#pragma once

#include <string_view>

namespace keldorn::mcp {

void write_diagnostic(std::string_view message);

}  // namespace keldorn::mcp
