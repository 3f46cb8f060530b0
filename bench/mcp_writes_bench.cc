// The writing tools through the real program over stdio, on fresh plaintext and
// encrypted databases with the mock embedder: mem_remember_batch of 1000 new atoms
// (atoms per second) beside the reference knowledge-graph memory server
// (@modelcontextprotocol/server-memory under node) creating 1000 entities with the same
// texts, each alone and both called in turn round by round (the ratio row, five times over
// with its median); mem_remember of one atom (p50 and p99, beside
// BM_StoreSmallCommit/mode:0 of the commit benchmark); and mem_forget of 100 atoms on an
// encrypted region (p50) beside the tombstoning of 100 atom key slots alone, the forget's
// key-slot flushes. The batch rows also give the servers' median processor time per call.
// The databases live under the system's temporary directory and go when the run ends.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/mcp_server_process.h"
#include "bench/temp_dir.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/engine/region_open.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/keys/pending_atom_slots.h"
#include "keldorn-mem/models/mock_embedder.h"
#include "keldorn-mem/open/open_engine.h"
#include "keldorn-mem/sealed/sealed_atom_erasure.h"
#include "keldorn-mem/writes/atom_writes.h"
#include "keldorn/database_builder.h"
#include "testing/source_root.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace mcp_writes_bench {

using keldorn::bench::ServerProcess;
using keldorn::bench::TempDir;
using Clock = std::chrono::steady_clock;
namespace mem = keldorn::mem;

constexpr char kPassphrase[] = "benchmark passphrase";
constexpr char kInitialize[] =
    "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
    "\"2025-11-25\",\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n"
    "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n";

// Milliseconds from `start` to now.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string atom_text(std::int64_t round, std::int64_t i) {
  return "memory " + std::to_string(i) + " of round " + std::to_string(round) + " about topic " +
         std::to_string(i % 97) + " and the meeting with Ada on day " + std::to_string(i % 365);
}

std::string call_line(std::uint64_t id, const std::string& tool, const std::string& arguments) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
         ",\"method\":\"tools/call\",\"params\":{\"name\":\"" + tool +
         "\",\"arguments\":" + arguments + "}}\n";
}

std::string batch_arguments(std::int64_t round, std::int64_t count) {
  std::string out = "{\"atoms\":[";
  for (std::int64_t i = 0; i < count; ++i) {
    out += (i ? "," : "") + std::string("{\"text\":\"") + atom_text(round, i) +
           "\",\"idempotency_key\":\"" + std::to_string(round) + "-" + std::to_string(i) + "\"}";
  }
  return out + "]}";
}

void report_latencies(benchmark::State& state, std::vector<double> latencies) {
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) return;
  state.counters["p50_ms"] = latencies[latencies.size() / 2];
  state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
}

// The median processor time the server spent on one call, all its threads together: on a
// loaded machine a steadier comparison than the wall time.
void report_server_cpu(benchmark::State& state, std::vector<double> cpu) {
  std::sort(cpu.begin(), cpu.end());
  if (!cpu.empty()) state.counters["server_cpu_ms"] = cpu[cpu.size() / 2];
}

// The program on a fresh database of one region of the given kind, initialized.
class WritingServer {
 public:
  explicit WritingServer(bool encrypted)
      : server_({(keldorn::test_support::binary_root() / "keldorn-mcp/vizidozir-ive").string(),
                 "--db", dir_.file("memory.db"), "--embedder", "mock", "--region-mode",
                 encrypted ? "encrypted" : "plaintext", "--tool-rate-limit", "4294967295"},
                {std::string("KELDORN_KEY=") + kPassphrase, "PATH=/usr/bin:/bin"}) {
    ok_ = server_.ok() && server_.send(kInitialize) && !server_.line().empty();
  }
  bool ok() const { return ok_; }
  double cpu_ms() const { return server_.cpu_ms(); }
  // The reply line of one call, or empty when it failed.
  std::string call(const std::string& tool, const std::string& arguments) {
    if (!server_.send(call_line(next_id_++, tool, arguments))) return {};
    std::string reply = server_.line();
    return reply.find("\"isError\":false") == std::string::npos ? std::string() : reply;
  }

 private:
  TempDir dir_;
  ServerProcess server_;
  std::uint64_t next_id_ = 1;
  bool ok_ = false;
};

// The first id of a batch's results; the ids of one batch are consecutive.
std::int64_t first_result_id(const std::string& reply) {
  const std::string marker = "\"results\":[{\"id\":";
  std::size_t at = reply.find(marker);
  return at == std::string::npos ? 0 : std::stoll(reply.substr(at + marker.size(), 20));
}

void BM_McpRememberBatch1000(benchmark::State& state) {
  WritingServer server(state.range(0) != 0);
  if (!server.ok()) {
    state.SkipWithError("vizidozir-ive did not start");
    return;
  }
  std::vector<double> latencies;
  std::vector<double> cpu;
  std::int64_t round = 0;
  for (auto _ : state) {
    const std::string arguments = batch_arguments(round++, 1000);
    const double cpu_before = server.cpu_ms();
    auto start = Clock::now();
    if (server.call("mem_remember_batch", arguments).empty()) {
      state.SkipWithError("mem_remember_batch failed");
      return;
    }
    latencies.push_back(ms_since(start));
    cpu.push_back(server.cpu_ms() - cpu_before);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  report_latencies(state, std::move(latencies));
  report_server_cpu(state, std::move(cpu));
}

// The texts of a round's entities for the reference server: the atoms' texts, one
// observation each.
std::string reference_entities(std::int64_t round, std::int64_t count) {
  std::string entities = "{\"entities\":[";
  for (std::int64_t i = 0; i < count; ++i) {
    entities += (i ? "," : "") + std::string("{\"name\":\"atom ") + std::to_string(round) + "-" +
                std::to_string(i) + "\",\"entityType\":\"fact\",\"observations\":[\"" +
                atom_text(round, i) + "\"]}";
  }
  return entities + "]}";
}

// The reference knowledge-graph memory server under node, on a JSONL file of its own,
// initialized; `error()` says why it is not usable.
class ReferenceServer {
 public:
  ReferenceServer() {
    const std::filesystem::path server_js = keldorn::test_support::binary_root() /
                                            "keldorn-mcp/sdk/node_modules/@modelcontextprotocol/"
                                            "server-memory/dist/index.js";
    if (!std::filesystem::exists(server_js)) {
      error_ = "server-memory not installed: run ctest -R sdk_install";
      return;
    }
    server_.emplace(std::vector<std::string>{"/usr/bin/env", "node", server_js.string()},
                    std::vector<std::string>{"MEMORY_FILE_PATH=" + dir_.file("memory.jsonl"),
                                             "PATH=/usr/bin:/bin:/usr/local/bin"});
    if (!server_->ok() || !server_->send(kInitialize) || server_->line().empty()) {
      error_ = "server-memory did not start";
    }
  }
  const std::string& error() const { return error_; }
  double cpu_ms() const { return server_->cpu_ms(); }
  // The reply line of one call, or empty when it failed (`error()` then holds its start).
  std::string call(const std::string& tool, const std::string& arguments) {
    server_->send(call_line(next_id_++, tool, arguments));
    std::string reply = server_->line();
    if (reply.empty() || reply.find("\"isError\":true") != std::string::npos ||
        reply.find("\"error\"") != std::string::npos) {
      error_ = tool + " failed: " + reply.substr(0, 200);
      return {};
    }
    return reply;
  }

 private:
  TempDir dir_;
  std::optional<ServerProcess> server_;
  std::uint64_t next_id_ = 1;
  std::string error_;
};

// The reference server creating 1000 entities of the same texts a round, one
// observation each, into its JSONL file.
void BM_ReferenceCreateEntities1000(benchmark::State& state) {
  ReferenceServer server;
  if (!server.error().empty()) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  std::vector<double> latencies;
  std::vector<double> cpu;
  std::int64_t round = 0;
  for (auto _ : state) {
    const std::string entities = reference_entities(round++, 1000);
    const double cpu_before = server.cpu_ms();
    auto start = Clock::now();
    if (server.call("create_entities", entities).empty()) {
      state.SkipWithError(server.error().c_str());
      return;
    }
    latencies.push_back(ms_since(start));
    cpu.push_back(server.cpu_ms() - cpu_before);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  report_latencies(state, std::move(latencies));
  report_server_cpu(state, std::move(cpu));
}

// mem_remember_batch and the reference's create_entities of the same 1000 texts, the
// two servers called in turn round by round, so that the ratio of their rates compares
// calls made under the same load of the machine; the rows above measure each alone,
// minutes apart. The reported time is the vizidozir-ive call's; `ratio` is the
// reference's total time over ours, how many times the reference's rate ours is.
void BM_McpRememberBatch1000VsReference(benchmark::State& state) {
  WritingServer ours(state.range(0) != 0);
  ReferenceServer reference;
  if (!ours.ok()) {
    state.SkipWithError("vizidozir-ive did not start");
    return;
  }
  if (!reference.error().empty()) {
    state.SkipWithError(reference.error().c_str());
    return;
  }
  double ours_ms = 0;
  double reference_ms = 0;
  std::int64_t round = 0;
  for (auto _ : state) {
    const std::string arguments = batch_arguments(round, 1000);
    const std::string entities = reference_entities(round, 1000);
    ++round;
    auto start = Clock::now();
    if (ours.call("mem_remember_batch", arguments).empty()) {
      state.SkipWithError("mem_remember_batch failed");
      return;
    }
    const double ours_call = ms_since(start);
    start = Clock::now();
    if (reference.call("create_entities", entities).empty()) {
      state.SkipWithError(reference.error().c_str());
      return;
    }
    reference_ms += ms_since(start);
    ours_ms += ours_call;
    state.SetIterationTime(ours_call / 1000.0);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["reference_items_per_second"] =
      static_cast<double>(state.iterations()) * 1000 / (reference_ms / 1000.0);
  state.counters["ratio"] = reference_ms / ours_ms;
}

void BM_McpRememberOne(benchmark::State& state) {
  WritingServer server(state.range(0) != 0);
  if (!server.ok()) {
    state.SkipWithError("vizidozir-ive did not start");
    return;
  }
  std::vector<double> latencies;
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string arguments = "{\"text\":\"" + atom_text(0, n++) + "\"}";
    auto start = Clock::now();
    if (server.call("mem_remember", arguments).empty()) {
      state.SkipWithError("mem_remember failed");
      return;
    }
    latencies.push_back(ms_since(start));
  }
  state.SetItemsProcessed(state.iterations());
  report_latencies(state, std::move(latencies));
}

// Each round stores 100 atoms (untimed) and forgets them by id in one call (timed).
void BM_McpForget100_Encrypted(benchmark::State& state) {
  WritingServer server(true);
  if (!server.ok()) {
    state.SkipWithError("vizidozir-ive did not start");
    return;
  }
  std::vector<double> latencies;
  std::int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t first =
        first_result_id(server.call("mem_remember_batch", batch_arguments(round++, 100)));
    std::string ids = "{\"ids\":[";
    for (std::int64_t i = 0; i < 100; ++i) ids += (i ? "," : "") + std::to_string(first + i);
    ids += "]}";
    state.ResumeTiming();
    auto start = Clock::now();
    std::string reply = server.call("mem_forget", ids);
    latencies.push_back(ms_since(start));
    if (first == 0 || reply.find("\"erasedCount\":100") == std::string::npos) {
      state.SkipWithError("mem_forget did not erase 100 atoms");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
  report_latencies(state, std::move(latencies));
}

// The key-slot share of that forget: tombstoning the 100 slots alone, each slot's two
// copies written with a flush and read back, as the forget does.
void BM_TombstoneAtomSlots100(benchmark::State& state) {
  TempDir dir;
  keldorn::DatabaseBuilder builder(dir.file("memory.db"));
  builder.set_passphrase(std::string_view(kPassphrase));
  builder.options().argon2_preset = 0;
  builder.options().region_keys = true;
  auto db = std::move(builder).create_database();
  if (!db) {
    state.SkipWithError("could not create the database");
    return;
  }
  auto engine = mem::open_engine(*db);
  auto embedder = std::make_shared<mem::MockEmbedder>(256, mem::DistanceMetric::Cosine);
  if (!engine || !mem::open_encrypted_region(**engine, "default", embedder)) {
    state.SkipWithError("could not open the region");
    return;
  }
  auto region = mem::lookup_region(**engine, "default");
  std::vector<double> latencies;
  std::int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<mem::AtomInput> atoms;
    for (std::int64_t i = 0; i < 100; ++i) {
      mem::AtomInput atom;
      atom.text = atom_text(round, i);
      atom.kind = "fact";
      atoms.push_back(std::move(atom));
    }
    ++round;
    auto vectors = mem::embed_passages("default", *region, atoms, nullptr);
    std::vector<mem::AtomKeyRef> refs;
    {
      keldorn::DatabaseHandle session = (*engine)->lock_session();
      auto conn = (*engine)->open_connection();
      if (!vectors || !conn || !(*conn)->execute_sql("BEGIN")) break;
      mem::PendingAtomSlots pending(&session);
      auto ids = mem::track(pending, mem::write_live_batch(**db, **conn, *region, std::move(atoms),
                                                           std::move(*vectors), pending, nullptr));
      if (!ids || !(*conn)->execute_sql("COMMIT")) break;
      auto found = mem::select_atom_key_slots(**conn, region->region_id, region->atoms_table, *ids);
      if (!found) break;
      refs = std::move(*found);
    }
    state.ResumeTiming();
    keldorn::DatabaseHandle session = (*engine)->lock_session(/*with_write_lock=*/true);
    auto start = Clock::now();
    auto erased = mem::erase_atom_keys(session, refs);
    latencies.push_back(ms_since(start));
    if (!erased || erased->size() != 100) {
      state.SkipWithError("tombstoning failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
  report_latencies(state, std::move(latencies));
}

BENCHMARK(BM_McpRememberBatch1000)
    ->ArgName("encrypted")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceCreateEntities1000)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Repeated, each time with both servers on fresh files: on a shared machine one row of ten
// rounds moves by a fifth from run to run with the load, and the median of the repetitions
// is the steadier comparison of the two rates.
BENCHMARK(BM_McpRememberBatch1000VsReference)
    ->ArgName("encrypted")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpRememberOne)
    ->ArgName("encrypted")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(200)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McpForget100_Encrypted)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TombstoneAtomSlots100)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace mcp_writes_bench
}  // namespace
