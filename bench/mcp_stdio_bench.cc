// Round trips through an MCP stdio server: ping and a test_echo tools/call, one request
// in flight at a time or sixteen. Our stdio test server is measured beside the one a
// user would otherwise pick, the TypeScript SDK's own stdio server with the same tool
// under node (skipped when the SDK tests have not installed it into the build tree).
// Reported: round trips per second and the p50 and p99 latency of one request.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/mcp_server_process.h"
#include "testing/source_root.h"

namespace {

using keldorn::bench::ServerProcess;

using Clock = std::chrono::steady_clock;

std::string request_line(std::uint64_t id, bool echo) {
  if (!echo) return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"ping\"}\n";
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
         ",\"method\":\"tools/call\",\"params\":{\"name\":\"test_echo\",\"arguments\":{\"text\":"
         "\"remember the meeting with Ada on Tuesday\"}}}\n";
}

void round_trips(benchmark::State& state, std::vector<std::string> argv, bool echo) {
  ServerProcess server(std::move(argv));
  server.send(
      "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
      "\"2025-11-25\",\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  if (!server.ok() || server.line().empty()) {
    state.SkipWithError("server did not start");
    return;
  }
  const auto depth = static_cast<std::uint64_t>(state.range(0));
  std::vector<Clock::time_point> sent_at(depth);
  std::vector<double> latencies;
  std::uint64_t next_id = 1;
  for (auto _ : state) {
    // One window: `depth` requests in flight, answered in order by both servers.
    std::string batch;
    for (std::uint64_t i = 0; i < depth; ++i) batch += request_line(next_id + i, echo);
    auto start = Clock::now();
    std::fill(sent_at.begin(), sent_at.end(), start);
    server.send(batch);
    for (std::uint64_t i = 0; i < depth; ++i) {
      std::string reply = server.line();
      if (reply.empty() || reply.find("\"error\"") != std::string::npos) {
        state.SkipWithError(("unexpected reply: " + reply.substr(0, 200)).c_str());
        return;
      }
      latencies.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - sent_at[i]).count());
    }
    next_id += depth;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * depth));
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
  }
}

std::vector<std::string> keldorn_server() {
  return {
      (keldorn::test_support::binary_root() / "keldorn-mcp/keldorn-mcp-stdio-test-server").string(),
      "--tool-rate-limit", "4294967295"};
}

std::vector<std::string> sdk_server() {
  return {"/usr/bin/env", "node",
          (keldorn::test_support::binary_root() / "keldorn-mcp/sdk/peer_echo_server.mjs").string()};
}

void BM_McpPing_Keldorn(benchmark::State& state) {
  round_trips(state, keldorn_server(), false);
}
void BM_McpPing_SdkNode(benchmark::State& state) {
  if (!std::filesystem::exists(keldorn::test_support::binary_root() /
                               "keldorn-mcp/sdk/node_modules")) {
    state.SkipWithError("SDK not installed: run ctest -R sdk_install");
    return;
  }
  round_trips(state, sdk_server(), false);
}
void BM_McpEcho_Keldorn(benchmark::State& state) {
  round_trips(state, keldorn_server(), true);
}
void BM_McpEcho_SdkNode(benchmark::State& state) {
  if (!std::filesystem::exists(keldorn::test_support::binary_root() /
                               "keldorn-mcp/sdk/node_modules")) {
    state.SkipWithError("SDK not installed: run ctest -R sdk_install");
    return;
  }
  round_trips(state, sdk_server(), true);
}

BENCHMARK(BM_McpPing_Keldorn)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_McpPing_SdkNode)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_McpEcho_Keldorn)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_McpEcho_SdkNode)->Arg(1)->Arg(16)->UseRealTime();

}  // namespace
