/*
 * Runs table-driven checks on how protocol metadata is read from requests and added to results.
 * Tables hold JSON text, which frame_json turns into a tree for the function under test, together
 * with the verdict or text expected back. The metadata of a request decides whether it is treated
 * as legacy or modern, and the functions for results and request state take the same distinction
 * as a bool. Errors from request metadata are complete JSON-RPC responses, while those from
 * initialize params and request state are plain messages.
 */
#include "keldorn-mcp/server/dispatch/protocol_meta.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "keldorn-mcp/tests/json_test_support.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::frame_json;

struct JudgedCase {
  const char* name;
  const char* json;
  bool valid;
  // GoogleTest finds this friend by argument-dependent lookup and prints the case name in failures
  // instead of the raw bytes of the struct.
  friend void PrintTo(const JudgedCase& c, std::ostream* os) { *os << c.name; }
};

// The generic parameter lets one lambda serve all four case structs here, as each has a name
// member. GoogleTest requires names made of letters, digits and underscores, unique within an
// instantiation.
auto case_name = [](const auto& info) { return std::string(info.param.name); };

class ClientInfoTest : public ::testing::TestWithParam<JudgedCase> {};
TEST_P(ClientInfoTest, Judged) {
  EXPECT_EQ(client_info_valid(frame_json(GetParam().json)), GetParam().valid);
}
// Only name and version are required, both as strings. Optional members are judged when present: a
// title must be a string, and an icon needs src, a known theme and sizes that are strings. An
// empty icon list passes, and so does an unknown member of any type, such as extra.
INSTANTIATE_TEST_SUITE_P(
    Info, ClientInfoTest,
    ::testing::Values(
        JudgedCase{"NameAndVersion", R"({"name":"c","version":"1","extra":5})", true},
        JudgedCase{
            "IconsWithTheme",
            R"({"name":"c","version":"1","icons":[{"src":"x","theme":"dark","sizes":["1x1"]}]})",
            true},
        JudgedCase{"EmptyIcons", R"({"name":"c","version":"1","icons":[]})", true},
        JudgedCase{"MissingVersion", R"({"name":"c"})", false},
        JudgedCase{"NumericName", R"({"name":1,"version":"1"})", false},
        JudgedCase{"TitleNotString", R"({"name":"c","version":"1","title":5})", false},
        JudgedCase{"IconThemeDim",
                   R"({"name":"c","version":"1","icons":[{"src":"x","theme":"dim"}]})", false},
        JudgedCase{"IconWithoutSrc", R"({"name":"c","version":"1","icons":[{}]})", false},
        JudgedCase{"IconSizesNotStrings",
                   R"({"name":"c","version":"1","icons":[{"src":"x","sizes":[1]}]})", false},
        JudgedCase{"NotAnObject", R"(["c","1"])", false}),
    case_name);

class ClientCapabilitiesTest : public ::testing::TestWithParam<JudgedCase> {};
TEST_P(ClientCapabilitiesTest, Judged) {
  EXPECT_EQ(client_capabilities_valid(frame_json(GetParam().json)), GetParam().valid);
}
// Known capabilities must be objects down to their nested members, so true is refused for
// sampling.tools while {} passes. An unknown top-level member is ignored even when it is a number.
// Extension keys are checked as well as their values: alpha.beta/files passes, but alpha..x/files
// has an empty label between its dots.
INSTANTIATE_TEST_SUITE_P(
    Capabilities, ClientCapabilitiesTest,
    ::testing::Values(
        JudgedCase{"Empty", "{}", true},
        JudgedCase{"SamplingToolsObjectAndUnknownMember", R"({"sampling":{"tools":{}},"other":5})",
                   true},
        JudgedCase{"SamplingToolsTrue", R"({"sampling":{"tools":true}})", false},
        JudgedCase{"RootsNotObject", R"({"roots":[]})", false},
        JudgedCase{"ElicitationUrlNotObject", R"({"elicitation":{"url":1}})", false},
        JudgedCase{"ExperimentalMemberNotObject", R"({"experimental":{"x":1}})", false},
        JudgedCase{"ExtensionValid", R"({"extensions":{"alpha.beta/files":{}}})", true},
        JudgedCase{"ExtensionValueTrue", R"({"extensions":{"alpha/files":true}})", false},
        JudgedCase{"ExtensionKeyMalformed", R"({"extensions":{"alpha..x/files":{}}})", false}),
    case_name);

struct MetaCase {
  const char* name;
  const char* request;
  // "legacy", "modern" or the error response.
  const char* outcome;
  friend void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.name; }
};

class RequestMetaTest : public ::testing::TestWithParam<MetaCase> {};
TEST_P(RequestMetaTest, ReadsTheGeneration) {
  JsonTree request = frame_json(GetParam().request);
  // Both lookups are dereferenced without a check, so every row must carry a method and an id,
  // even when its metadata is meant to fail.
  std::string method = request.find("method")->as_string();
  auto generation = parse_request_meta(request, method, *request.find("id"));
  // The error has to be tested first, because the generation can only be read on success. Folding
  // the three results into one string lets a single field describe each row; the expected errors
  // list their members in alphabetical order.
  std::string outcome = !generation                         ? compact(generation.error())
                        : *generation == Generation::Modern ? "modern"
                                                            : "legacy";
  EXPECT_EQ(outcome, GetParam().outcome);
}

// A macro is needed because only literals join with their neighbours at compile time; a named
// constant could not sit between the raw strings.
#define P "io.modelcontextprotocol/"
// Starts inside a key: the raw string before it must end with the opening quote, as in {" followed
// by GOOD. It supplies the version and capabilities, the least that makes a request modern.
#define GOOD P "protocolVersion\":\"2026-07-28\",\"" P "clientCapabilities\":{}"
// Without a version key an ordinary request stays legacy, and even a bad log level or a null
// progress token goes unjudged. A _meta that is not an object is still refused, and
// server/discover must carry metadata with a version. The version is judged before the
// capabilities: NumericVersion and OldVersion lack both correct items, yet the answer concerns the
// version. Once version and capabilities are good, client info, progress token and log level are
// optional but must be valid when given.
INSTANTIATE_TEST_SUITE_P(
    Meta, RequestMetaTest,
    ::testing::Values(
        MetaCase{"NoMeta", R"({"id":1,"method":"tools/list"})", "legacy"},
        MetaCase{"ProgressTokenAlone",
                 R"({"id":1,"method":"tools/list","params":{"_meta":{"progressToken":null}}})",
                 "legacy"},
        MetaCase{"LogLevelAlone",
                 R"({"id":1,"method":"tools/list","params":{"_meta":{")" P R"(logLevel":"nope"}}})",
                 "legacy"},
        MetaCase{
            "MetaNotObject", R"({"id":1,"method":"tools/list","params":{"_meta":[]}})",
            R"({"error":{"code":-32602,"message":"request params._meta must be an object"},"id":1,"jsonrpc":"2.0"})"},
        MetaCase{
            "DiscoverWithoutParams", R"({"id":1,"method":"server/discover"})",
            R"({"error":{"code":-32602,"message":"request params._meta must be an object"},"id":1,"jsonrpc":"2.0"})"},
        MetaCase{
            "DiscoverWithEmptyMeta", R"({"id":1,"method":"server/discover","params":{"_meta":{}}})",
            R"({"error":{"code":-32602,"message":"request metadata requires a protocol version"},"id":1,"jsonrpc":"2.0"})"},
        MetaCase{"Complete", R"({"id":1,"method":"tools/list","params":{"_meta":{")" GOOD R"(}}})",
                 "modern"},
        MetaCase{
            "NumericVersion",
            R"({"id":1,"method":"tools/list","params":{"_meta":{")" P
            R"(protocolVersion":20260728}}})",
            R"({"error":{"code":-32602,"message":"request metadata requires a protocol version"},"id":1,"jsonrpc":"2.0"})"},
        MetaCase{
            "OldVersion",
            R"({"id":1,"method":"tools/call","params":{"_meta":{")" P
            R"(protocolVersion":"2025-11-25"}}})",
            R"({"error":{"code":-32022,"data":{"requested":"2025-11-25","supported":["2026-07-28"]},"message":"unsupported protocol version"},"id":1,"jsonrpc":"2.0"})"},
        MetaCase{
            "NoCapabilities",
            R"({"id":1,"method":"tools/list","params":{"_meta":{")" P
            R"(protocolVersion":"2026-07-28"}}})",
            R"({"error":{"code":-32602,"message":"request metadata requires client capabilities"},"id":1,"jsonrpc":"2.0"})"},
        MetaCase{
            "MalformedCapabilities",
            R"({"id":1,"method":"tools/list","params":{"_meta":{")" P
            R"(protocolVersion":"2026-07-28",")" P R"(clientCapabilities":{"roots":1}}}})",
            R"({"error":{"code":-32602,"message":"request metadata contains malformed client capabilities"},"id":1,"jsonrpc":"2.0"})"},
        MetaCase{
            "BadClientInfo",
            R"({"id":1,"method":"tools/list","params":{"_meta":{")" GOOD R"(,")" P
            R"(clientInfo":{"name":"c"}}}})",
            R"({"error":{"code":-32602,"message":"client info requires string name and version fields"},"id":1,"jsonrpc":"2.0"})"},
        MetaCase{"StringProgressToken",
                 R"({"id":1,"method":"tools/list","params":{"_meta":{")" GOOD
                 R"(,"progressToken":"7"}}})",
                 "modern"},
        MetaCase{
            "NullProgressToken",
            R"({"id":1,"method":"tools/list","params":{"_meta":{")" GOOD
            R"(,"progressToken":null}}})",
            R"({"error":{"code":-32602,"message":"request metadata contains an invalid progress token"},"id":1,"jsonrpc":"2.0"})"},
        MetaCase{"WarningLevel",
                 R"({"id":1,"method":"tools/list","params":{"_meta":{")" GOOD R"(,")" P
                 R"(logLevel":"warning"}}})",
                 "modern"},
        MetaCase{
            "CapitalisedLevel",
            R"({"id":1,"method":"tools/list","params":{"_meta":{")" GOOD R"(,")" P
            R"(logLevel":"Warning"}}})",
            R"({"error":{"code":-32602,"message":"request metadata contains an invalid log level"},"id":1,"jsonrpc":"2.0"})"}),
    case_name);
#undef GOOD
#undef P

struct InitializeCase {
  const char* name;
  const char* request;
  const char* outcome;  // the requested version, or the refusal
  friend void PrintTo(const InitializeCase& c, std::ostream* os) { *os << c.name; }
};

class InitializeParamsTest : public ::testing::TestWithParam<InitializeCase> {};
TEST_P(InitializeParamsTest, Checked) {
  auto parsed = parse_initialize_params(frame_json(GetParam().request));
  // Both branches are strings, so one comparison covers an accepted version and a refusal message.
  EXPECT_EQ(parsed ? *parsed : parsed.error(), GetParam().outcome);
}
// The order is params, version, capabilities, client info: CapabilitiesArray also lacks client
// info, but the capabilities message wins. Any version text is passed on as it came, since
// choosing a supported one is left to negotiate_protocol_version.
INSTANTIATE_TEST_SUITE_P(
    Initialize, InitializeParamsTest,
    ::testing::Values(
        InitializeCase{
            "Accepted",
            R"({"params":{"protocolVersion":"2024-01-01","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})",
            "2024-01-01"},
        InitializeCase{"NoParams", "{}", "initialize params must be an object"},
        InitializeCase{"NoVersion", R"({"params":{}})", "initialize requires a protocol version"},
        InitializeCase{"CapabilitiesArray",
                       R"({"params":{"protocolVersion":"x","capabilities":[]}})",
                       "initialize requires client capabilities"},
        InitializeCase{"NoClientInfo", R"({"params":{"protocolVersion":"x","capabilities":{}}})",
                       "initialize requires client info with string name and version fields"}),
    case_name);

TEST(NegotiateTest, OnlyTheOlderVersionIsKeptEverythingElseGetsTheNewerLegacyOne) {
  EXPECT_EQ(negotiate_protocol_version("2025-06-18"), "2025-06-18");
  // Unknown and empty requests get 2025-11-25, and so does 2026-07-28: that version is accepted
  // through request metadata, not through this negotiation.
  for (const char* asked : {"2025-11-25", "2026-07-28", "1999-01-01", ""}) {
    EXPECT_EQ(negotiate_protocol_version(asked), "2025-11-25") << asked;
  }
}

struct ResultMetaCase {
  const char* name;
  const char* method;
  bool modern;
  const char* result;
  friend void PrintTo(const ResultMetaCase& c, std::ostream* os) { *os << c.name; }
};

class ResultMetaTest : public ::testing::TestWithParam<ResultMetaCase> {};
TEST_P(ResultMetaTest, AddsWhatTheMethodCalls) {
  // The member x shows that existing content survives next to whatever is added.
  auto out = attach_result_meta(frame_json(R"({"x":1})"), GetParam().method, GetParam().modern);
  ASSERT_TRUE(out);
  EXPECT_EQ(compact(*out), GetParam().result);
}
// Holds one member without the outer braces, so each row can put its own members after it. The
// server name and version are literal, so a change to either must be repeated here.
#define INFO \
  R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"keldorn-mem","version":"2.7.0"}})"
// Every modern result gains server info and resultType. The two lists and discovery may be cached
// publicly for 3600000 ms, one hour, while a resource read is private with a lifetime of 0. A tool
// call gets no cache members at all.
INSTANTIATE_TEST_SUITE_P(
    ResultMeta, ResultMetaTest,
    ::testing::Values(
        ResultMetaCase{"LegacyUnchanged", "tools/list", false, R"({"x":1})"},
        ResultMetaCase{"ToolsList", "tools/list", true,
                       "{" INFO
                       R"(,"cacheScope":"public","resultType":"complete","ttlMs":3600000,"x":1})"},
        ResultMetaCase{"TemplatesList", "resources/templates/list", true,
                       "{" INFO
                       R"(,"cacheScope":"public","resultType":"complete","ttlMs":3600000,"x":1})"},
        ResultMetaCase{"Discover", "server/discover", true,
                       "{" INFO
                       R"(,"cacheScope":"public","resultType":"complete","ttlMs":3600000,"x":1})"},
        ResultMetaCase{"ResourcesRead", "resources/read", true,
                       "{" INFO
                       R"(,"cacheScope":"private","resultType":"complete","ttlMs":0,"x":1})"},
        ResultMetaCase{"ToolsCall", "tools/call", true,
                       "{" INFO R"(,"resultType":"complete","x":1})"}),
    case_name);
#undef INFO

TEST(ResultMetaTest, KeepsTheResultsOwnMetaAndRefusesABrokenOne) {
  auto kept = attach_result_meta(frame_json(R"({"_meta":{"a":1}})"), "tools/call", true);
  ASSERT_TRUE(kept);
  // The two members are the original a and the added server info, so the metadata is merged rather
  // than replaced.
  EXPECT_EQ(kept->find("_meta")->members().size(), 2u);
  // A _meta of 5 cannot take a new member, and an array result has no place for _meta, so both
  // calls must fail instead of overwriting data.
  EXPECT_FALSE(attach_result_meta(frame_json(R"({"_meta":5})"), "tools/call", true));
  EXPECT_FALSE(attach_result_meta(frame_json("[]"), "tools/call", true));
}

TEST(RequestStateParamsTest, OnlyModernCallsAndReadsAreChecked) {
  // Both members are wrong here, and the first check below reports requestState; the next request
  // leaves it out to reach the inputResponses check.
  JsonTree bad = frame_json(R"({"params":{"requestState":5,"inputResponses":[]}})");
  EXPECT_EQ(check_request_state_params(bad, "tools/call", true), "requestState must be a string");
  EXPECT_EQ(check_request_state_params(frame_json(R"({"params":{"inputResponses":[]}})"),
                                       "resources/read", true),
            "inputResponses must be an object");
  // An empty optional means no complaint: the same bad params pass for a legacy call and for a
  // modern method that is neither a call nor a read.
  EXPECT_EQ(check_request_state_params(bad, "tools/call", false), std::nullopt);
  EXPECT_EQ(check_request_state_params(bad, "tools/list", true), std::nullopt);
}

}  // namespace
}  // namespace keldorn::mcp
