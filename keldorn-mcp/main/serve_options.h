// The checks start-up runs on the serve options before it reads the environment or
// touches a file, in a fixed order; the first failure is the message.
#pragma once

#include <optional>
#include <string>

#include "keldorn-mcp/main/serve_config.h"

namespace keldorn::mcp {

std::optional<std::string> check_serve_options(const ServeConfig& config);

// The reranker name with Unicode white space trimmed, as messages and the reranker line
// show it.
std::string trimmed_reranker(const ServeConfig& config);

}  // namespace keldorn::mcp
