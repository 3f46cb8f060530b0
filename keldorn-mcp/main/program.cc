/*
 * Parses the arguments, runs the chosen command and turns a failure of either step into one
 * diagnostic and status 1.
 */
#include "keldorn-mcp/main/program.h"

#include "keldorn-mcp/main/command_line.h"
#include "keldorn-mcp/main/pull_command.h"
#include "keldorn-mcp/main/serve.h"
#include "keldorn-mcp/server/dispatch/diagnostics.h"

namespace keldorn::mcp {

namespace {

std::expected<void, std::string> run(const ProgramCommand& command) {
  if (const auto* pull = std::get_if<PullArguments>(&command)) {
    return run_pull(*pull, PullSettings{}, stderr_progress(), write_diagnostic);
  }
  // The variant has only two alternatives and pull is ruled out above, so this get cannot throw.
  return serve(std::get<ServeConfig>(command));
}

}  // namespace

int run_program(std::span<const std::string> args) {
  auto command = parse_command_line(args);
  // A parse error takes the same path as a failed command.
  auto outcome = command ? run(*command) : std::unexpected(std::move(command.error()));
  if (!outcome) {
    write_diagnostic(outcome.error());
    return 1;
  }
  return 0;
}

}  // namespace keldorn::mcp
