// Serving: the serve options become a running MCP server on standard input and output.
// In order: the options are checked, KELDORN_KEY is read, an existing database is opened
// (before any model is read, so a wrong passphrase is reported first), the models are
// loaded, a missing database is created (after the models, so a model that fails leaves
// no new file), the passphrase copy is wiped, the memory engine is opened on the
// configured region, the start-up lines go to standard error, and the stdio server runs
// until input ends. Runs on the calling thread; every failure is one message.
#pragma once

#include <expected>
#include <string>

#include "keldorn-mcp/main/serve_config.h"
#include "keldorn-mcp/server/stdio/serve_stdio.h"

namespace keldorn::mcp {

std::expected<void, std::string> serve(const ServeConfig& config, StdioStreams streams = {});

}  // namespace keldorn::mcp
