/*
 * Writes one prefixed line to standard error and flushes it at once.
 */
#include "keldorn-mcp/server/dispatch/diagnostics.h"

#include <fmt/format.h>

#include <cstdio>

namespace keldorn::mcp {

void write_diagnostic(std::string_view message) {
  fmt::print(stderr, "vizidozir-ive: {}\n", message);
  std::fflush(stderr);
}

}  // namespace keldorn::mcp
