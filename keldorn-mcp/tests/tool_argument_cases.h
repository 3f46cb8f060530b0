// The rows of the memory tools' argument tables and the call each row runs: the tool
// from the registry, with no engine open, on the row's arguments. A refused row must
// fail with InvalidArguments and its exact message before anything reaches the engine;
// an accepted row passes every check and reaches the engine, which, absent, fails
// internally rather than answering a made-up result. Every row runs twice: on the
// arguments' tree, and on their events as the server hands a tools/call's arguments to
// a tool that writes its result's text, with the same outcome.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "keldorn-mcp/protocol/json_tape.h"
#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/tests/json_test_support.h"

namespace keldorn::mcp::testing {

struct ArgumentCase {
  const char* name;
  const char* tool;
  std::string arguments;
  std::string message;
  friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }
};

struct AcceptedCase {
  const char* name;
  const char* tool;
  const char* arguments;
  friend void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }
};

// The generated test name of a row.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

inline std::expected<JsonTree, ToolError> call_without_engine(std::string_view tool,
                                                              const std::string& arguments) {
  const Tool* found = build_tool_registry()->find(tool);
  EXPECT_NE(found, nullptr) << tool;
  if (!found) return std::unexpected(ToolError{ToolError::Kind::Internal, "no such tool"});
  return found->call(ToolContext{nullptr, "default", false}, frame_json(arguments));
}

inline std::expected<std::string, ToolError> call_without_engine_from_tape(
    std::string_view tool, const std::string& arguments) {
  const Tool* found = build_tool_registry()->find(tool);
  auto tape = read_json_tape(arguments, {.max_nesting = 129, .canonical_integers = false});
  EXPECT_TRUE(tape.has_value()) << arguments;
  if (!found || !tape) return std::unexpected(ToolError{ToolError::Kind::Internal, "no tape"});
  return found->call_for_text_from_tape(ToolContext{nullptr, "default", false}, *tape);
}

class ToolRefusalTest : public ::testing::TestWithParam<ArgumentCase> {
 protected:
  void expect_refused() {
    auto outcome = call_without_engine(GetParam().tool, GetParam().arguments);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, ToolError::Kind::InvalidArguments);
    EXPECT_EQ(outcome.error().message, GetParam().message);
    auto taped = call_without_engine_from_tape(GetParam().tool, GetParam().arguments);
    ASSERT_FALSE(taped.has_value());
    EXPECT_EQ(taped.error().kind, ToolError::Kind::InvalidArguments);
    EXPECT_EQ(taped.error().message, GetParam().message);
  }
};

class ToolAcceptedTest : public ::testing::TestWithParam<AcceptedCase> {
 protected:
  void expect_reaches_engine() {
    auto outcome = call_without_engine(GetParam().tool, GetParam().arguments);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, ToolError::Kind::Internal) << outcome.error().message;
    EXPECT_EQ(outcome.error().message, "no memory engine is open");
    auto taped = call_without_engine_from_tape(GetParam().tool, GetParam().arguments);
    ASSERT_FALSE(taped.has_value());
    EXPECT_EQ(taped.error().kind, ToolError::Kind::Internal) << taped.error().message;
    EXPECT_EQ(taped.error().message, "no memory engine is open");
  }
};

}  // namespace keldorn::mcp::testing
