// The pull command: one catalog model downloaded, verified and installed into the models
// directory. The name is checked against the catalog before any directory is resolved;
// the last two lines name where the snapshot went and how to serve it.
#pragma once

#include <expected>
#include <string>

#include "keldorn-mcp/main/command_line.h"
#include "keldorn-mcp/model_cache/model_pull.h"
#include "keldorn-mcp/model_cache/pull_settings.h"

namespace keldorn::mcp {

// `lines` receives the two closing lines without the program prefix; `progress` the
// download's own lines.
std::expected<void, std::string> run_pull(const PullArguments& pull, const PullSettings& settings,
                                          const ProgressWriter& progress,
                                          const std::function<void(std::string_view)>& lines);

}  // namespace keldorn::mcp
