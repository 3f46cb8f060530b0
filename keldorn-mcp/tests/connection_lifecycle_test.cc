/*
 * Checks which requests a stdio connection admits in a given mode, and which mode it moves to
 * next. A table row supplies a mode and a raw JSON request; the test parses the request, hands it
 * with its method name to check_lifecycle, and flattens the resulting variant to one string that
 * must equal the row's decision. Rows are independent: a test starts from the mode in its row, not
 * from where an earlier request left a connection.
 */
#include "keldorn-mcp/server/stdio/connection_lifecycle.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "keldorn-mcp/tests/json_test_support.h"

namespace keldorn::mcp {
namespace {

struct LifecycleCase {
  const char* name;
  ConnectionMode mode;
  const char* request;
  // "admit <mode number>", "admit initialize" or "<code> <message>".
  std::string decision;
  // gtest finds this friend by argument-dependent lookup and prints the case name on failure
  // instead of the struct's raw bytes.
  friend void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }
};

std::string describe(const LifecycleDecision& decision) {
  if (const auto* admit = std::get_if<LifecycleAdmit>(&decision)) {
    // Tested before next, so a legacy initialize reads the same whatever mode number comes with
    // it.
    if (admit->legacy_initialize) return "admit initialize";
    return "admit " + std::to_string(static_cast<int>(admit->next));
  }
  const auto& refusal = std::get<LifecycleRefusal>(decision);
  return std::to_string(refusal.code) + " " + refusal.message;
}

class LifecycleTest : public ::testing::TestWithParam<LifecycleCase> {};

TEST_P(LifecycleTest, Decides) {
  // The result of find is dereferenced unchecked below, so a row without a string method cannot be
  // used here.
  sql::JsonTree request = testing::frame_json(GetParam().request);
  EXPECT_EQ(
      describe(check_lifecycle(GetParam().mode, request, request.find("method")->as_string())),
      GetParam().decision);
}

// Starts with a comma and closes _meta, params and the request itself, so a row must stop right
// after its method with the outer object still open.
#define MODERN \
  R"(,"params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})"
#define INIT \
  R"({"id":1,"method":"initialize","params":{"protocolVersion":"x","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})"
using enum ConnectionMode;
// The numbers are ConnectionMode values cast to int, so renumbering the enum breaks these rows.
// From Undecided, tools/list with valid metadata gives 4, while the same call with _meta set to 5
// is still admitted but gives 0. In Modern mode even initialize is admitted; the dispatcher is
// what answers it with method not found.
INSTANTIATE_TEST_SUITE_P(
    States, LifecycleTest,
    ::testing::Values(
        LifecycleCase{"UndecidedDiscoverStays", Undecided,
                      R"({"id":1,"method":"server/discover")" MODERN, "admit 0"},
        LifecycleCase{"UndecidedModernCallDecides", Undecided,
                      R"({"id":1,"method":"tools/list")" MODERN, "admit 4"},
        LifecycleCase{"UndecidedBadMetaLeftToTheWorker", Undecided,
                      R"({"id":1,"method":"tools/list","params":{"_meta":5}})", "admit 0"},
        LifecycleCase{"UndecidedInitialize", Undecided, INIT, "admit initialize"},
        LifecycleCase{"UndecidedInitializeBadParams", Undecided,
                      R"({"id":1,"method":"initialize","params":{}})",
                      "-32602 initialize requires a protocol version"},
        LifecycleCase{"UndecidedPing", Undecided, R"({"id":1,"method":"ping"})",
                      "-32600 legacy stdio connections must initialize before other requests"},
        LifecycleCase{"AwaitingPing", LegacyAwaitingInitialized, R"({"id":1,"method":"ping"})",
                      "admit 2"},
        LifecycleCase{
            "AwaitingModernPing", LegacyAwaitingInitialized, R"({"id":1,"method":"ping")" MODERN,
            "-32600 legacy initialization is incomplete: send notifications/initialized first"},
        LifecycleCase{
            "AwaitingToolsList", LegacyAwaitingInitialized, R"({"id":1,"method":"tools/list"})",
            "-32600 legacy initialization is incomplete: send notifications/initialized first"},
        LifecycleCase{"ReadyToolsList", LegacyReady, R"({"id":1,"method":"tools/list"})",
                      "admit 3"},
        LifecycleCase{"ReadyInitialize", LegacyReady, INIT,
                      "-32600 legacy initialization has already completed"},
        LifecycleCase{"ReadyWithMeta", LegacyReady, R"({"id":1,"method":"tools/list")" MODERN,
                      "-32600 modern request metadata is not valid on a legacy stdio connection"},
        LifecycleCase{"ModernWithMeta", Modern, R"({"id":1,"method":"initialize")" MODERN,
                      "admit 4"},
        LifecycleCase{"ModernWithoutMeta", Modern, R"({"id":1,"method":"tools/list"})",
                      "-32600 modern stdio requests require per-request protocol metadata"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef INIT
#undef MODERN

}  // namespace
}  // namespace keldorn::mcp
