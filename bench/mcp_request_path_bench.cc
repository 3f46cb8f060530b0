// What the server itself adds to one tools/call, in process and without the engine: the
// request line parsed, dispatch (envelope checks, routing, argument reading, the request
// scopes), the atom objects rendered, the tool result built with its text block and
// resource links, and the response written as one frame. The tool answers from atoms
// already in memory, shaped as mem_get's 100 found atoms or mem_recall's 5 hits. Beside
// it the floor: the same result object written once as compact JSON text.
// Reported: calls per second of processor time and, as a counter, the ratio of the
// path's processor time to the floor's.

#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <vector>

#include "keldorn-mcp/protocol/capped_serializer.h"
#include "keldorn-mcp/protocol/limits.h"
#include "keldorn-mcp/server/dispatch/dispatch.h"
#include "keldorn-mcp/server/memory/atom_links.h"
#include "keldorn-mcp/server/memory/atom_output.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/json_writer.h"

namespace {

namespace mcp = keldorn::mcp;
namespace mem = keldorn::mem;
using keldorn::sql::JsonTree;

// The calling thread's processor time in seconds: the machine may be shared, and the
// path runs on one thread.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The atoms the benchmark's tool answers with; texts as the tools benchmark seeds them.
std::vector<mem::RecallHit> atoms(std::size_t count) {
  std::vector<mem::RecallHit> out;
  for (std::size_t i = 0; i < count; ++i) {
    mem::RecallHit hit;
    hit.id = static_cast<std::int64_t>(1 + i * 97);
    hit.kind = "fact";
    hit.text = "memory " + std::to_string(i) + " about topic " + std::to_string(i % 97) +
               " and the meeting with Ada on day " + std::to_string(i % 365);
    hit.payload = JsonTree::object();
    hit.importance = 0.5f;
    hit.confidence = 1.0f;
    hit.created_at = 1765900000000000 + static_cast<std::int64_t>(i);
    out.push_back(std::move(hit));
  }
  return out;
}

// mem_get's result for found atoms: one entry per atom, in order.
JsonTree get_result(const std::vector<mem::RecallHit>& found) {
  using namespace mcp::schema;
  JsonTree::Array results;
  for (const mem::RecallHit& atom : found) {
    results.push_back(moved_object(Member{"requested_id", integer(atom.id)},
                                   Member{"found", boolean(true)},
                                   Member{"atom", mcp::atom_json(atom)}));
  }
  return moved_object(Member{"results", JsonTree::array(std::move(results))});
}

// mem_recall's result for ranked hits.
JsonTree recall_result(const std::vector<mem::RecallHit>& hits) {
  using namespace mcp::schema;
  return moved_object(Member{"hits", mcp::atom_json_list(hits)},
                      Member{"provenance_truncated", boolean(false)});
}

class AnsweringTool final : public mcp::Tool {
 public:
  AnsweringTool(std::size_t count, bool get_shaped)
      : atoms_(atoms(count)), get_shaped_(get_shaped) {}
  std::string_view name() const override { return "answer"; }
  mcp::ToolDefinition definition() const override {
    return {.name = "answer",
            .description = "",
            .input_schema = JsonTree::object(),
            .annotations = {},
            .output_schema = std::nullopt};
  }
  std::expected<JsonTree, mcp::ToolError> call(const mcp::ToolContext&,
                                               JsonTree arguments) const override {
    if (arguments.find("ids") == nullptr && arguments.find("query") == nullptr) {
      return std::unexpected(mcp::ToolError{mcp::ToolError::Kind::InvalidArguments, "none"});
    }
    return get_shaped_ ? get_result(atoms_) : recall_result(atoms_);
  }
  std::vector<mcp::ResourceLink> resource_links(const mcp::ToolContext&,
                                                const JsonTree& result) const override {
    if (!get_shaped_) return mcp::member_atom_links(result, "hits");
    std::vector<const JsonTree*> found;
    for (const JsonTree& entry : result.find("results")->as_array()) {
      found.push_back(entry.find("atom"));
    }
    return mcp::atom_resource_links(found);
  }

 private:
  std::vector<mem::RecallHit> atoms_;
  bool get_shaped_;
};

class NoScopes final : public mcp::RequestScopeHooks {
 public:
  void push_cancellation(const keldorn::buffer::SharedCancelFlag&) override {}
  void push_read_limits(std::uint64_t) override {}
  void pop_read_limits() override {}
  void pop_cancellation() override {}
};

std::string request_line(bool get_shaped) {
  std::string arguments = R"({"query":"topic 42","k":5})";
  if (get_shaped) {
    arguments = R"({"ids":[)";
    for (int i = 0; i < 100; ++i) arguments += (i ? "," : "") + std::to_string(1 + i * 97);
    arguments += "]}";
  }
  return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"answer","arguments":)" +
         arguments + "}}";
}

void request_path(benchmark::State& state, std::size_t count, bool get_shaped) {
  std::vector<std::unique_ptr<mcp::Tool>> tools;
  tools.push_back(std::make_unique<AnsweringTool>(count, get_shaped));
  mcp::ServerState server;
  server.registry = std::make_shared<mcp::ToolRegistry>(std::move(tools));
  server.scope_hooks = std::make_shared<NoScopes>();
  mcp::DispatchSettings settings{.region = "default", .max_frame_bytes = mcp::kMaxFrameBytes};
  const std::string line = request_line(get_shaped);
  keldorn::sql::JsonReaderOptions options{.max_nesting = mcp::kMaxFrameNesting + 1,
                                          .canonical_integers = false};
  std::vector<mem::RecallHit> floor_atoms = atoms(count);

  std::size_t frame_bytes = 0;
  double path_seconds = 0;
  for (auto _ : state) {
    double start = thread_seconds();
    auto message = keldorn::sql::read_json_tree(line, options);
    auto response = mcp::dispatch_request(server, settings, std::move(*message), nullptr,
                                          JsonTree::number("7"));
    std::string frame = mcp::response_frame_bytes(*response, mcp::kMaxFrameBytes);
    path_seconds += thread_seconds() - start;
    frame_bytes = frame.size();
    benchmark::DoNotOptimize(frame);
  }
  // The floor: the result object built and written once, with nothing around it.
  double start = thread_seconds();
  constexpr int kFloorRounds = 200;
  for (int i = 0; i < kFloorRounds; ++i) {
    JsonTree result = get_shaped ? get_result(floor_atoms) : recall_result(floor_atoms);
    benchmark::DoNotOptimize(keldorn::sql::json_text(result));
  }
  double floor_seconds = (thread_seconds() - start) / kFloorRounds;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["frame_bytes"] = static_cast<double>(frame_bytes);
  state.counters["vs_one_write"] =
      path_seconds / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)) /
      floor_seconds;
}

void BM_McpRequestPath_Get100(benchmark::State& state) {
  request_path(state, 100, true);
}
void BM_McpRequestPath_Recall5(benchmark::State& state) {
  request_path(state, 5, false);
}

BENCHMARK(BM_McpRequestPath_Get100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_McpRequestPath_Recall5)->Unit(benchmark::kMicrosecond);

}  // namespace
