// Start-up of the real program: from spawning vizidozir-ive on an existing database with
// the mock embedder to its reply to initialize, the time an MCP host waits before its
// first call. The database is made once by a first run, so each measured start opens
// it (key file, Argon2 preset 0, header, audit log) rather than creating it.
// Reported: starts per second and the p50 and p99 of one start.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/mcp_server_process.h"
#include "testing/source_root.h"

namespace {

using keldorn::bench::ServerProcess;
using Clock = std::chrono::steady_clock;

const char kInitialize[] =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
    "\"2025-11-25\",\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n";

std::vector<std::string> serve_argv(const std::string& db) {
  return {(keldorn::test_support::binary_root() / "keldorn-mcp/vizidozir-ive").string(), "--db", db,
          "--embedder", "mock"};
}

std::vector<std::string> serve_environment() {
  return {"KELDORN_KEY=benchmark passphrase", "PATH=/usr/bin:/bin"};
}

// One start: spawn, initialize, the reply; false when no reply came.
bool start_once(const std::string& db) {
  ServerProcess server(serve_argv(db), serve_environment());
  return server.ok() && server.send(kInitialize) &&
         server.line().find("\"serverInfo\"") != std::string::npos;
}

void BM_ServeStart_Mock(benchmark::State& state) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("vizidozir-serve-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string db = (dir / "memory.db").string();
  if (!start_once(db)) {
    state.SkipWithError("vizidozir-ive did not start");
    return;
  }
  std::vector<double> latencies;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!start_once(db)) {
      state.SkipWithError("vizidozir-ive did not answer initialize");
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::filesystem::remove_all(dir);
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["p50_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
  }
}

BENCHMARK(BM_ServeStart_Mock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace
