// The program's arguments (without the program name) to one command: `pull` with a
// model name when the first argument is exactly "pull", otherwise the serve options.
// Parsing touches neither files nor the environment and stops at the first bad
// argument, whose message is the failure.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "keldorn-mcp/main/serve_config.h"

namespace keldorn::mcp {

struct PullArguments {
  std::string model;
  std::optional<std::string> models_dir;
};

using ProgramCommand = std::variant<PullArguments, ServeConfig>;

std::expected<ProgramCommand, std::string> parse_command_line(std::span<const std::string> args);

// The --tool-rate-limit value: an optional "+", then decimal digits, 1 to 4294967295.
std::optional<std::uint32_t> parse_rate_limit(std::string_view text);

}  // namespace keldorn::mcp
