// vizidozir-ive: an encrypted long-term memory for AI agents, served over MCP on
// standard input and output.
//   vizidozir-ive --db <path> --embedder <name|mock> [options]
//   vizidozir-ive pull <model> [--models-dir <dir>]

#include <string>
#include <vector>

#include "keldorn-mcp/main/allocator_tuning.h"
#include "keldorn-mcp/main/program.h"

int main(int argc, char** argv) {
  keldorn::mcp::keep_freed_memory_for_reuse();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return keldorn::mcp::run_program(args);
}
