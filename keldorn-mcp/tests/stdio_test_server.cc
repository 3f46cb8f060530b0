// A test-only server: serve_stdio with test_echo as its one tool and no resources, for
// the probe script, the SDK client tests and the round-trip benchmark.
//   stdio_test_server [--tool-rate-limit <calls per minute>]

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "keldorn-mcp/server/stdio/serve_stdio.h"
#include "keldorn-mcp/tests/echo_tool.h"

namespace {

using namespace keldorn;
using namespace keldorn::mcp;

// Keeps only the innermost cancellation flag, which test_echo polls.
class FlagOnlyScopeHooks final : public RequestScopeHooks {
 public:
  void push_cancellation(const buffer::SharedCancelFlag& flag) override { flags_.push_back(flag); }
  void push_read_limits(std::uint64_t) override {}
  void pop_read_limits() override {}
  void pop_cancellation() override { flags_.pop_back(); }

  buffer::SharedCancelFlag current() const { return flags_.empty() ? nullptr : flags_.back(); }

 private:
  std::vector<buffer::SharedCancelFlag> flags_;
};

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t rate_limit = 120;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--tool-rate-limit" && i + 1 < argc) {
      std::string_view value = argv[++i];
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), rate_limit);
      if (ec != std::errc() || ptr != value.data() + value.size()) {
        fmt::print(stderr, "stdio_test_server: bad rate limit {}\n", value);
        return 2;
      }
    } else {
      fmt::print(stderr, "stdio_test_server: unknown argument {}\n", arg);
      return 2;
    }
  }

  auto hooks = std::make_shared<FlagOnlyScopeHooks>();
  std::vector<std::unique_ptr<Tool>> tools;
  tools.push_back(std::make_unique<testing::EchoTool>([hooks] { return hooks->current(); }));
  auto server = std::make_shared<ServerState>();
  server->registry = std::make_shared<ToolRegistry>(std::move(tools));
  server->scope_hooks = hooks;

  auto served = serve_stdio(
      server, "test",
      StdioServerConfig{.max_frame_bytes = kMaxFrameBytes, .tool_rate_limit = rate_limit});
  if (!served) {
    fmt::print(stderr, "vizidozir-ive: serve: {}\n", served.error());
    return 1;
  }
  return 0;
}
