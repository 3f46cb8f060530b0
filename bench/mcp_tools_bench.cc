// The reading tools through the real program over stdio: mem_recall (k 5), mem_get (100
// ids) and mem_fetch (50) on plaintext and encrypted regions seeded with 10k or 100k
// atoms through the engine's own write road, the mock embedder, one request in flight or
// sixteen; and the program's start-up to its initialize reply on the 100k database. The
// databases are made once per run under the system's temporary directory and removed
// when it ends. The reference knowledge-graph memory server
// (@modelcontextprotocol/server-memory under node) answers search_nodes over the same
// 10k texts, beside mem_recall.
// Reported: calls per second, the p50 and p99 latency of one call and the server's
// processor time per call, after one untimed call per server.
//
// At dimension 384 on 100k atoms of either region kind (MCP_TOOLS_BENCH_ATOMS sets
// another size, 1000000 for the large run), one run each: warm mem_recall at k 5 and
// k 100 with the server's resident set after 1,000 recalls; the first recall after a
// restart; the first recall after 2,048 and after a quarter of the region's size in new
// atoms written through mem_remember_batch; and mem_edges (all, and one edge by its
// ends), mem_get of 100 ids and mem_fetch of 50 each right after every other tool, with
// the refusals counted.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench/mcp_server_process.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/engine/region_open.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/keys/pending_atom_slots.h"
#include "keldorn-mem/models/mock_embedder.h"
#include "keldorn-mem/open/open_engine.h"
#include "keldorn-mem/sealed/write_generation.h"
#include "keldorn-mem/writes/atom_writes.h"
#include "keldorn/database_builder.h"
#include "testing/source_root.h"

namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace mcp_tools_bench {

using keldorn::bench::ServerProcess;
using Clock = std::chrono::steady_clock;
namespace mem = keldorn::mem;

constexpr char kPassphrase[] = "benchmark passphrase";

// The text of the i-th seeded atom; the reference server holds the same texts.
std::string atom_text(std::int64_t i) {
  return "memory " + std::to_string(i) + " about topic " + std::to_string(i % 97) +
         " and the meeting with Ada on day " + std::to_string(i % 365);
}

// The folders of the seeded databases, removed when the run ends.
class SeededFolders {
 public:
  ~SeededFolders() {
    for (const auto& dir : dirs_) std::filesystem::remove_all(dir);
  }
  void add(std::filesystem::path dir) { dirs_.push_back(std::move(dir)); }

 private:
  std::vector<std::filesystem::path> dirs_;
};

SeededFolders& seeded_folders() {
  static SeededFolders folders;
  return folders;
}

// A database of `atoms` atoms of dimension `dim` in region "default", made once and
// reused by every case.
std::string seeded_database(std::int64_t atoms, bool encrypted, std::uint64_t dim = 256) {
  static std::map<std::tuple<std::int64_t, bool, std::uint64_t>, std::string> made;
  SeededFolders& folders = seeded_folders();
  auto key = std::make_tuple(atoms, encrypted, dim);
  if (auto found = made.find(key); found != made.end()) return found->second;
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("vizidozir-tools-bench-" + std::to_string(::getpid()) + "-" + std::to_string(atoms) + "-" +
       std::to_string(dim) + (encrypted ? "-e" : "-p"));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  folders.add(dir);
  std::string path = (dir / "memory.db").string();
  keldorn::DatabaseBuilder builder(path);
  builder.set_passphrase(std::string_view(kPassphrase));
  builder.options().argon2_preset = 0;
  builder.options().region_keys = encrypted;
  auto db = std::move(builder).create_database();
  if (!db) return {};
  auto engine = mem::open_engine(*db);
  if (!engine) return {};
  auto embedder = std::make_shared<mem::MockEmbedder>(dim, mem::DistanceMetric::Cosine);
  auto opened = encrypted ? mem::open_encrypted_region(**engine, "default", embedder)
                          : mem::open_plaintext_region(**engine, "default", embedder);
  if (!opened) return {};
  auto region = mem::lookup_region(**engine, "default");
  if (!region) return {};
  for (std::int64_t start = 0; start < atoms; start += 1000) {
    std::vector<mem::AtomInput> batch;
    for (std::int64_t i = start; i < std::min(atoms, start + 1000); ++i) {
      mem::AtomInput atom;
      atom.text = atom_text(i);
      atom.kind = "fact";
      batch.push_back(std::move(atom));
    }
    auto vectors = mem::embed_passages("default", *region, batch, nullptr);
    if (!vectors) return {};
    keldorn::DatabaseHandle session = (*engine)->lock_session();
    auto conn = (*engine)->open_connection();
    if (!conn || !(*conn)->execute_sql("BEGIN")) return {};
    mem::PendingAtomSlots pending(&session);
    auto ids = mem::track(pending, mem::write_live_batch(**db, **conn, *region, std::move(batch),
                                                         std::move(*vectors), pending, nullptr));
    if (!ids || !(*conn)->execute_sql("COMMIT")) return {};
    mem::bump_write_generation(**engine, *region);
  }
  made.emplace(key, path);
  return path;
}

std::vector<std::string> serve_argv(const std::string& db, bool encrypted) {
  return {(keldorn::test_support::binary_root() / "keldorn-mcp/vizidozir-ive").string(),
          "--db",
          db,
          "--embedder",
          "mock",
          "--region-mode",
          encrypted ? "encrypted" : "plaintext",
          "--tool-rate-limit",
          "4294967295"};
}

std::vector<std::string> serve_environment() {
  return {std::string("KELDORN_KEY=") + kPassphrase, "PATH=/usr/bin:/bin"};
}

const char kInitialize[] =
    "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
    "\"2025-11-25\",\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n";

std::string call_line(std::uint64_t id, const std::string& tool, const std::string& arguments) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
         ",\"method\":\"tools/call\",\"params\":{\"name\":\"" + tool +
         "\",\"arguments\":" + arguments + "}}\n";
}

std::string hundred_ids(std::int64_t atoms) {
  std::string out = "{\"ids\":[";
  for (std::int64_t i = 0; i < 100; ++i) {
    out += (i ? "," : "") + std::to_string(1 + (i * 97) % atoms);
  }
  return out + "]}";
}

void tool_calls(benchmark::State& state, const std::string& tool, bool encrypted) {
  const std::int64_t atoms = state.range(0);
  const auto depth = static_cast<std::uint64_t>(state.range(1));
  std::string db = seeded_database(atoms, encrypted);
  if (db.empty()) {
    state.SkipWithError("could not seed the database");
    return;
  }
  ServerProcess server(serve_argv(db, encrypted), serve_environment());
  server.send(std::string(kInitialize) +
              "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  if (!server.ok() || server.line().empty()) {
    state.SkipWithError("vizidozir-ive did not start");
    return;
  }
  std::string arguments = tool == "mem_recall" ? R"({"query":"topic 42","k":5})"
                          : tool == "mem_get"  ? hundred_ids(atoms)
                                               : R"({"limit":50})";
  // One untimed call first: the first call after start-up fills the caches, the region's
  // vector index among them.
  server.send(call_line(1, tool, arguments));
  if (server.line().find("\"isError\":false") == std::string::npos) {
    state.SkipWithError("the warm-up call failed");
    return;
  }
  std::vector<double> latencies;
  std::uint64_t next_id = 2;
  const double cpu_before = server.cpu_ms();
  for (auto _ : state) {
    std::string batch;
    for (std::uint64_t i = 0; i < depth; ++i) batch += call_line(next_id + i, tool, arguments);
    auto start = Clock::now();
    server.send(batch);
    for (std::uint64_t i = 0; i < depth; ++i) {
      std::string reply = server.line();
      if (reply.empty() || reply.find("\"isError\":false") == std::string::npos) {
        state.SkipWithError(("unexpected reply: " + reply.substr(0, 200)).c_str());
        return;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    next_id += depth;
  }
  const double calls = static_cast<double>(state.iterations() * depth);
  state.SetItemsProcessed(static_cast<std::int64_t>(calls));
  // The server's own processor time per call: on a loaded machine the wall-clock
  // latency also holds the time its threads wait for a processor.
  if (calls > 0) state.counters["server_cpu_ms"] = (server.cpu_ms() - cpu_before) / calls;
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["p50_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
  }
}

void BM_McpRecall_Plaintext(benchmark::State& state) {
  tool_calls(state, "mem_recall", false);
}
void BM_McpRecall_Encrypted(benchmark::State& state) {
  tool_calls(state, "mem_recall", true);
}
void BM_McpGet_Plaintext(benchmark::State& state) {
  tool_calls(state, "mem_get", false);
}
void BM_McpGet_Encrypted(benchmark::State& state) {
  tool_calls(state, "mem_get", true);
}
void BM_McpFetch_Plaintext(benchmark::State& state) {
  tool_calls(state, "mem_fetch", false);
}
void BM_McpFetch_Encrypted(benchmark::State& state) {
  tool_calls(state, "mem_fetch", true);
}

void BM_ServeStart_100k(benchmark::State& state) {
  std::string db = seeded_database(100000, false);
  if (db.empty()) {
    state.SkipWithError("could not seed the database");
    return;
  }
  std::vector<double> latencies;
  for (auto _ : state) {
    auto start = Clock::now();
    ServerProcess server(serve_argv(db, false), serve_environment());
    if (!server.ok() || !server.send(kInitialize) ||
        server.line().find("\"serverInfo\"") == std::string::npos) {
      state.SkipWithError("vizidozir-ive did not answer initialize");
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["p50_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
  }
}

// The reference knowledge-graph memory server under node, holding the same texts as
// 10k entities (one observation each), answering search_nodes for the same query.
void BM_ReferenceSearchNodes_10k(benchmark::State& state) {
  std::filesystem::path server_js = keldorn::test_support::binary_root() /
                                    "keldorn-mcp/sdk/node_modules/@modelcontextprotocol/"
                                    "server-memory/dist/index.js";
  if (!std::filesystem::exists(server_js)) {
    state.SkipWithError("server-memory not installed: run ctest -R sdk_install");
    return;
  }
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("vizidozir-reference-" + std::to_string(::getpid()) + ".jsonl");
  std::filesystem::remove(file);
  ServerProcess server({"/usr/bin/env", "node", server_js.string()},
                       {"MEMORY_FILE_PATH=" + file.string(), "PATH=/usr/bin:/bin:/usr/local/bin"});
  server.send(std::string(kInitialize) +
              "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  if (!server.ok() || server.line().empty()) {
    state.SkipWithError("server-memory did not start");
    return;
  }
  for (std::int64_t start = 0; start < 10000; start += 1000) {
    std::string entities;
    for (std::int64_t i = start; i < start + 1000; ++i) {
      entities += (i > start ? "," : "") + std::string("{\"name\":\"atom ") + std::to_string(i) +
                  "\",\"entityType\":\"fact\",\"observations\":[\"" + atom_text(i) + "\"]}";
    }
    server.send(call_line(1, "create_entities", "{\"entities\":[" + entities + "]}"));
    if (server.line().find("\"isError\":true") != std::string::npos) {
      state.SkipWithError("create_entities failed");
      return;
    }
  }
  std::vector<double> latencies;
  std::uint64_t next_id = 2;
  const double cpu_before = server.cpu_ms();
  for (auto _ : state) {
    auto start = Clock::now();
    server.send(call_line(next_id++, "search_nodes", R"({"query":"topic 42"})"));
    std::string reply = server.line();
    if (reply.empty() || reply.find("\"error\"") != std::string::npos) {
      state.SkipWithError(("unexpected reply: " + reply.substr(0, 200)).c_str());
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::filesystem::remove(file);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  if (state.iterations() > 0) {
    state.counters["server_cpu_ms"] =
        (server.cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["p50_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
  }
}

// The region size of the dimension-384 cases: 100k, or MCP_TOOLS_BENCH_ATOMS.
std::int64_t large_region_atoms() {
  if (const char* v = std::getenv("MCP_TOOLS_BENCH_ATOMS"); v != nullptr && *v != '\0') {
    return std::strtoll(v, nullptr, 10);
  }
  return 100000;
}

constexpr std::uint64_t kLargeDim = 384;

// A copy of a seeded database for a case that writes to it, removed when the run ends.
std::string copied_database(const std::string& db, const std::string& tag) {
  const std::filesystem::path from = std::filesystem::path(db).parent_path();
  const std::filesystem::path to = from.string() + "-" + tag;
  std::filesystem::remove_all(to);
  std::error_code error;
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, error);
  if (error) return {};
  seeded_folders().add(to);
  return (to / std::filesystem::path(db).filename()).string();
}

// A started and initialized server, or null.
std::unique_ptr<ServerProcess> started_server(const std::string& db, bool encrypted) {
  auto server = std::make_unique<ServerProcess>(serve_argv(db, encrypted), serve_environment());
  server->send(std::string(kInitialize) +
               "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  if (!server->ok() || server->line().empty()) return nullptr;
  return server;
}

struct TimedReply {
  double ms = 0;
  bool ok = false;
  std::string reply;
};

TimedReply timed_call(ServerProcess& server, std::uint64_t id, const std::string& tool,
                      const std::string& arguments) {
  auto start = Clock::now();
  server.send(call_line(id, tool, arguments));
  TimedReply out;
  out.reply = server.line();
  out.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  out.ok = out.reply.find("\"isError\":false") != std::string::npos;
  return out;
}

void report_latencies(benchmark::State& state, std::vector<double>& latencies) {
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) return;
  state.counters["p50_ms"] = latencies[latencies.size() / 2];
  state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
}

std::string recall_arguments(std::int64_t k, std::uint64_t n) {
  return "{\"query\":\"topic " + std::to_string(n % 97) + " meeting\",\"k\":" + std::to_string(k) +
         "}";
}

// Warm mem_recall at k (the second argument) on the dimension-384 region: 1,000 calls after
// one untimed one, with the server's resident set after them.
void warm_recall(benchmark::State& state, bool encrypted) {
  const std::int64_t atoms = large_region_atoms();
  const std::int64_t k = state.range(0);
  std::string db = seeded_database(atoms, encrypted, kLargeDim);
  auto server = db.empty() ? nullptr : started_server(db, encrypted);
  if (!server) {
    state.SkipWithError("could not seed or start");
    return;
  }
  if (!timed_call(*server, 1, "mem_recall", recall_arguments(k, 0)).ok) {
    state.SkipWithError("the first recall failed");
    return;
  }
  std::vector<double> latencies;
  std::uint64_t id = 2;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i, ++id) {
      TimedReply reply = timed_call(*server, id, "mem_recall", recall_arguments(k, id));
      if (!reply.ok) {
        state.SkipWithError(("unexpected reply: " + reply.reply.substr(0, 200)).c_str());
        return;
      }
      latencies.push_back(reply.ms);
    }
  }
  state.counters["atoms"] = static_cast<double>(atoms);
  state.counters["rss_mib"] = server->rss_mib();
  report_latencies(state, latencies);
}

void BM_McpWarmRecall_Plaintext(benchmark::State& state) {
  warm_recall(state, false);
}
void BM_McpWarmRecall_Encrypted(benchmark::State& state) {
  warm_recall(state, true);
}

// The first recall of a freshly started server, after a first server has answered one
// (so whatever it stores for a restart is stored).
void first_recall_after_restart(benchmark::State& state, bool encrypted) {
  const std::int64_t atoms = large_region_atoms();
  std::string db = seeded_database(atoms, encrypted, kLargeDim);
  if (db.empty()) {
    state.SkipWithError("could not seed the database");
    return;
  }
  {
    auto first = started_server(db, encrypted);
    if (!first || !timed_call(*first, 1, "mem_recall", recall_arguments(5, 0)).ok) {
      state.SkipWithError("the first server's recall failed");
      return;
    }
  }
  std::vector<double> latencies;
  for (auto _ : state) {
    auto server = started_server(db, encrypted);
    if (!server) {
      state.SkipWithError("vizidozir-ive did not start");
      return;
    }
    TimedReply reply = timed_call(*server, 1, "mem_recall", recall_arguments(5, 1));
    if (!reply.ok) {
      state.SkipWithError(("unexpected reply: " + reply.reply.substr(0, 200)).c_str());
      return;
    }
    latencies.push_back(reply.ms);
    state.counters["rss_mib"] = server->rss_mib();
  }
  state.counters["atoms"] = static_cast<double>(atoms);
  report_latencies(state, latencies);
}

void BM_McpFirstRecallAfterRestart_Plaintext(benchmark::State& state) {
  first_recall_after_restart(state, false);
}
void BM_McpFirstRecallAfterRestart_Encrypted(benchmark::State& state) {
  first_recall_after_restart(state, true);
}

// The first recall after new atoms written through the program on a warm server: 2,048
// of them (argument 0) or a quarter of the region (argument 1), in batches of 500.
void first_recall_after_writes(benchmark::State& state, bool encrypted) {
  const std::int64_t atoms = large_region_atoms();
  const std::int64_t written = state.range(0) == 0 ? 2048 : atoms / 4;
  std::string seeded = seeded_database(atoms, encrypted, kLargeDim);
  std::string db =
      seeded.empty() ? std::string() : copied_database(seeded, "w" + std::to_string(written));
  auto server = db.empty() ? nullptr : started_server(db, encrypted);
  if (!server || !timed_call(*server, 1, "mem_recall", recall_arguments(5, 0)).ok) {
    state.SkipWithError("could not seed, start or recall");
    return;
  }
  std::uint64_t id = 2;
  std::vector<double> latencies;
  for (auto _ : state) {
    for (std::int64_t start = 0; start < written; start += 500) {
      std::string entries;
      for (std::int64_t i = start; i < std::min(written, start + 500); ++i) {
        entries += (i > start ? "," : "") + std::string("{\"text\":\"") + atom_text(atoms + i) +
                   "\",\"kind\":\"fact\",\"idempotency_key\":\"w" + std::to_string(i) + "\"}";
      }
      if (!timed_call(*server, id++, "mem_remember_batch", "{\"atoms\":[" + entries + "]}").ok) {
        state.SkipWithError("mem_remember_batch failed");
        return;
      }
    }
    TimedReply reply = timed_call(*server, id++, "mem_recall", recall_arguments(5, 1));
    if (!reply.ok) {
      state.SkipWithError(("unexpected reply: " + reply.reply.substr(0, 200)).c_str());
      return;
    }
    latencies.push_back(reply.ms);
  }
  state.counters["atoms"] = static_cast<double>(atoms);
  state.counters["written"] = static_cast<double>(written);
  report_latencies(state, latencies);
}

void BM_McpFirstRecallAfterWrites_Plaintext(benchmark::State& state) {
  first_recall_after_writes(state, false);
}
void BM_McpFirstRecallAfterWrites_Encrypted(benchmark::State& state) {
  first_recall_after_writes(state, true);
}

// Each listing tool (argument: 0 mem_edges of all, 1 mem_edges of one edge, 2 mem_get of
// 100 ids, 3 mem_fetch of 50) right after each of the other tools, a write among them,
// each pair twice: the latency of the listing call and how many were refused.
void tool_after_tool(benchmark::State& state, bool encrypted) {
  const std::int64_t atoms = large_region_atoms();
  std::string seeded = seeded_database(atoms, encrypted, kLargeDim);
  std::string db = seeded.empty() ? std::string() : copied_database(seeded, "pairs");
  auto server = db.empty() ? nullptr : started_server(db, encrypted);
  if (!server || !timed_call(*server, 1, "mem_link", R"({"src":2,"dst":1,"kind":"causes"})").ok) {
    state.SkipWithError("could not seed, start or link");
    return;
  }
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"mem_edges", R"({"limit":500})"},
      {"mem_edges", R"({"src":2,"dst":1,"kind":"causes"})"},
      {"mem_get", hundred_ids(atoms)},
      {"mem_fetch", R"({"limit":50})"},
      {"mem_recall", recall_arguments(5, 0)},
      {"mem_recall", recall_arguments(100, 0)},
      {"mem_verify", hundred_ids(atoms)},
      {"mem_remember", R"({"text":"one more note","kind":"fact"})"},
  };
  const auto& measured = calls[static_cast<std::size_t>(state.range(0))];
  std::uint64_t id = 2;
  timed_call(*server, id++, "mem_recall", recall_arguments(5, 0));
  std::vector<double> latencies;
  std::int64_t refused = 0;
  for (auto _ : state) {
    for (int round = 0; round < 2; ++round) {
      for (const auto& [tool, arguments] : calls) {
        timed_call(*server, id++, tool, arguments);
        TimedReply reply = timed_call(*server, id++, measured.first, measured.second);
        if (!reply.ok) ++refused;
        latencies.push_back(reply.ms);
      }
    }
  }
  state.counters["atoms"] = static_cast<double>(atoms);
  state.counters["refused"] = static_cast<double>(refused);
  report_latencies(state, latencies);
}

void BM_McpToolAfterTool_Plaintext(benchmark::State& state) {
  tool_after_tool(state, false);
}
void BM_McpToolAfterTool_Encrypted(benchmark::State& state) {
  tool_after_tool(state, true);
}

#define ONE_RUN Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)

BENCHMARK(BM_McpWarmRecall_Plaintext)->Arg(5)->Arg(100)->ONE_RUN;
BENCHMARK(BM_McpWarmRecall_Encrypted)->Arg(5)->Arg(100)->ONE_RUN;
BENCHMARK(BM_McpFirstRecallAfterRestart_Plaintext)->ONE_RUN;
BENCHMARK(BM_McpFirstRecallAfterRestart_Encrypted)->ONE_RUN;
BENCHMARK(BM_McpFirstRecallAfterWrites_Plaintext)->Arg(0)->Arg(1)->ONE_RUN;
BENCHMARK(BM_McpFirstRecallAfterWrites_Encrypted)->Arg(0)->Arg(1)->ONE_RUN;
BENCHMARK(BM_McpToolAfterTool_Plaintext)->DenseRange(0, 3)->ONE_RUN;
BENCHMARK(BM_McpToolAfterTool_Encrypted)->DenseRange(0, 3)->ONE_RUN;

BENCHMARK(BM_ReferenceSearchNodes_10k)->UseRealTime()->Unit(benchmark::kMillisecond);

#define SIZES_AND_DEPTHS \
  ArgsProduct({{10000, 100000}, {1, 16}})->UseRealTime()->Unit(benchmark::kMillisecond)

BENCHMARK(BM_McpRecall_Plaintext)->SIZES_AND_DEPTHS;
BENCHMARK(BM_McpRecall_Encrypted)->SIZES_AND_DEPTHS;
BENCHMARK(BM_McpGet_Plaintext)->SIZES_AND_DEPTHS;
BENCHMARK(BM_McpGet_Encrypted)->SIZES_AND_DEPTHS;
BENCHMARK(BM_McpFetch_Plaintext)->SIZES_AND_DEPTHS;
BENCHMARK(BM_McpFetch_Encrypted)->SIZES_AND_DEPTHS;
BENCHMARK(BM_ServeStart_100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace mcp_tools_bench
}  // namespace
