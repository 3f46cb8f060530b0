// A served memory for the tool tests: the engine's own test database and engine, one
// region of the chosen kind on the mock embedder, atoms written through the engine's
// one write road, and the tool context and request scopes a real request runs with.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keldorn-mcp/protocol/json_tape.h"
#include "keldorn-mcp/server/dispatch/database_scope_hooks.h"
#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/tool/tool.h"
#include "keldorn-mcp/tests/json_test_support.h"
#include "keldorn-mem/engine/region_open.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/tests/engine_test_support.h"
#include "keldorn-mem/keys/pending_atom_slots.h"
#include "keldorn-mem/sealed/write_generation.h"
#include "keldorn-mem/writes/atom_writes.h"
#include "keldorn-mem/writes/edge_upsert.h"

namespace keldorn::mcp::testing {

enum class RegionKind { Plaintext, Encrypted };

inline std::string region_kind_name(RegionKind kind) {
  return kind == RegionKind::Encrypted ? "Encrypted" : "Plaintext";
}

class MemoryFixture : public mem::testing::EngineTest,
                      public ::testing::WithParamInterface<RegionKind> {
 protected:
  static constexpr const char* kRegion = "Notes";
  // The region's embedder, fixed before SetUp.
  std::shared_ptr<const mem::Embedder> region_embedder = mock();

  void SetUp() override {
    start(/*region_keys=*/true);
    if (HasFatalFailure()) return;
    bool encrypted = GetParam() == RegionKind::Encrypted;
    auto opened = encrypted ? mem::open_encrypted_region(*engine, kRegion, region_embedder)
                            : mem::open_plaintext_region(*engine, kRegion, region_embedder);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
  }

  // Writes the atoms in one committed transaction; their new ids in order.
  std::vector<std::int64_t> remember(std::vector<mem::AtomInput> atoms) {
    auto region = mem::lookup_region(*engine, mem::fold_region_name(kRegion));
    EXPECT_TRUE(region.has_value());
    auto vectors = mem::embed_passages(kRegion, *region, atoms, nullptr);
    EXPECT_TRUE(vectors.has_value());
    DatabaseHandle session = engine->lock_session();
    auto conn = connect();
    EXPECT_TRUE(conn->execute_sql("BEGIN").has_value());
    mem::PendingAtomSlots pending(&session);
    auto ids = mem::write_live_batch(*db, *conn, *region, std::move(atoms), std::move(*vectors),
                                     pending, nullptr);
    ids = mem::track(pending, std::move(ids));
    EXPECT_TRUE(ids.has_value()) << ids.error().message();
    EXPECT_TRUE(conn->execute_sql("COMMIT").has_value());
    mem::bump_write_generation(*engine, *region);
    return ids ? *ids : std::vector<std::int64_t>{};
  }

  void link(std::int64_t src, std::int64_t dst, mem::EdgeKind kind, float weight = 1.0f,
            const JsonTree* evidence = nullptr) {
    auto conn = connect();
    auto written = mem::upsert_edge(*conn, src, dst, kind, weight, evidence);
    ASSERT_TRUE(written.has_value()) << written.error().message();
  }

  static mem::AtomInput atom(std::string text, std::string kind = "fact") {
    mem::AtomInput input;
    input.text = std::move(text);
    input.kind = std::move(kind);
    return input;
  }

  ToolContext context() const { return ToolContext{engine, kRegion, false}; }

  // A tool call as a request runs it: under the request's flag and read limits.
  std::expected<JsonTree, ToolError> call(std::string_view tool, std::string_view arguments,
                                          std::uint64_t frame_limit = 10485760,
                                          buffer::SharedCancelFlag flag = nullptr) {
    DatabaseScopeHooks hooks(db);
    RequestScopeGuard scopes(hooks, flag ? flag : std::make_shared<buffer::CancelFlag>(0),
                             frame_limit);
    return build_tool_registry()->find(tool)->call(context(), frame_json(arguments));
  }

  // The same call as the server makes it for a tools/call whose arguments it kept as the
  // reader's events, answered with the result's text.
  std::expected<std::string, ToolError> call_from_tape(std::string_view tool,
                                                       std::string_view arguments) {
    DatabaseScopeHooks hooks(db);
    RequestScopeGuard scopes(hooks, std::make_shared<buffer::CancelFlag>(0), 10485760);
    auto tape = read_json_tape(arguments, {.max_nesting = 129, .canonical_integers = false});
    EXPECT_TRUE(tape.has_value()) << arguments;
    if (!tape) return std::unexpected(ToolError{ToolError::Kind::Internal, "no tape"});
    return build_tool_registry()->find(tool)->call_for_text_from_tape(context(), *tape);
  }
};

}  // namespace keldorn::mcp::testing
