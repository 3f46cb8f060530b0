// The program's entry: the arguments (without the program name) to an exit status.
// Every failure is one line "vizidozir-ive: {}" on standard error and status 1; nothing
// of this layer is written to standard output, which belongs to the protocol.
#pragma once

#include <span>
#include <string>

namespace keldorn::mcp {

int run_program(std::span<const std::string> args);

}  // namespace keldorn::mcp
