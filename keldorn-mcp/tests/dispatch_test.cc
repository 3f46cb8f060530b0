/*
 * Sends JSON-RPC messages through the dispatcher in-process and compares the serialised replies,
 * mostly as whole strings. A line is parsed, its reply id is taken, and dispatch_request routes it
 * to the echo tool, to a fake resource handler or to a built-in method; the reply is then written
 * compactly. The fixtures share one recording hooks object between server and test, which lets the
 * tests check that the scopes pushed for a request are popped again and lets the echo tool find
 * the running request's flag. A second fixture runs the same calls against a tool that returns a
 * tree and one that writes text, and requires identical bytes.
 */
#include "keldorn-mcp/server/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "keldorn-mcp/protocol/capped_serializer.h"
#include "keldorn-mcp/protocol/json_rpc.h"
#include "keldorn-mcp/tests/echo_tool.h"
#include "keldorn-mcp/tests/json_test_support.h"
#include "keldorn-mcp/tests/recording_scope_hooks.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::frame_json;

// Claims memory://atom/ URIs: 1 exists, 999999 does not, "x" is malformed, 0 breaks.
class FakeAtomResource final : public ResourceHandler {
 public:
  ResourceTemplate resource_template() const override {
    return {"memory://atom/{id}", "memory atom", "A test atom.", "application/json"};
  }
  ResourceReadOutcome read(const ToolContext&, const std::string& uri) const override {
    const std::string prefix = "memory://atom/";
    if (!uri.starts_with(prefix)) return UriDeclined{};
    std::string id = uri.substr(prefix.size());
    if (id == "1") return std::vector<ResourceContents>{{uri, "application/json", "{}"}};
    if (id == "x")
      return ResourceError{ResourceError::Kind::InvalidParams, "invalid atom id in uri: " + uri};
    // This text must not reach the client: the ReadInternal row expects the generic "internal
    // resource error" instead.
    if (id == "0") return ResourceError{ResourceError::Kind::Internal, "disk on fire"};
    return ResourceError{ResourceError::Kind::NotFound, "no atom with id " + id};
  }
};

// The compact reply dispatch_request gives `line`, or "(none)" when it gives none.
std::string dispatched(const ServerState& server, const DispatchSettings& settings,
                       std::string_view line) {
  JsonTree message = frame_json(line);
  // Taken before the message is moved into dispatch_request, since the moved-from tree can no
  // longer be relied on for the id.
  JsonTree reply_id = response_id(message);
  auto response = dispatch_request(server, settings, std::move(message), nullptr, reply_id);
  return response ? compact(*response) : "(none)";
}

// Serves one echo tool and one resource handler. gtest builds a new fixture for each test, so
// recorded flags and events do not carry over from one test to the next.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    std::vector<std::unique_ptr<Tool>> tools;
    // The lambda looks up the newest recorded flag when the tool asks for it, not when the tool is
    // built; at this point no request has run and there is no flag to take. It captures this, so
    // the tool must not be called after the fixture is gone.
    tools.push_back(std::make_unique<testing::EchoTool>([this] { return hooks_->flags.back(); }));
    server_.registry = std::make_shared<ToolRegistry>(std::move(tools));
    server_.resource_handlers.push_back(std::make_unique<FakeAtomResource>());
    // The server and the fixture hold the same object, so what the dispatcher pushes and pops
    // shows up in hooks_.
    server_.scope_hooks = hooks_;
  }

  std::string dispatch(std::string_view line) { return dispatched(server_, settings_, line); }

  std::shared_ptr<RecordingScopeHooks> hooks_ = std::make_shared<RecordingScopeHooks>();
  ServerState server_;
  // The 10485760 here is the number that the "push read limits" event is expected to carry.
  DispatchSettings settings_{"test", 10485760, false};
};

// The response is compared byte for byte, so a row must give its members in the order the
// serialiser writes them, which in these tables is sorted by name: error, id, jsonrpc, or id,
// jsonrpc, result. A message that gets no reply is written as "(none)".
struct DispatchCase {
  const char* name;
  const char* request;
  const char* response;
  friend void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }
};

// Adds the parameter through WithParamInterface because TestWithParam would bring in a second
// ::testing::Test base beside the one from DispatchTest, making its members ambiguous.
class DispatchTableTest : public DispatchTest,
                          public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTableTest, Answers) {
  EXPECT_EQ(dispatch(GetParam().request), GetParam().response);
  // Holds for refused messages and notifications as well as for answered requests: no scope may
  // stay pushed after dispatch returns.
  EXPECT_EQ(hooks_->depth(), 0);
}

// The request and result _meta members the tables of this file share.
#define M \
  R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})"
// Like the request macro above, this is a bare member without the braces of the object around it.
// The row opens the object, places the macro, adds a comma before further members and closes the
// object itself.
#define INFO \
  R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"keldorn-mem","version":"2.7.0"}})"
// Several rows pin which check wins. WrongVersionFirst has both a wrong version and no method, and
// the version is reported. A valid notification gets no reply even for an unknown method, but one
// whose params are not an object is answered with a null id. Rows with per-request metadata take
// the modern path: ping and initialize stop existing there, and successful results gain resultType
// and server info, while lists and reads also gain cacheScope and ttlMs. A missing tool argument
// is a result with isError set, not a protocol error.
INSTANTIATE_TEST_SUITE_P(
    Requests, DispatchTableTest,
    ::testing::Values(
        DispatchCase{"Ping", R"({"jsonrpc":"2.0","method":"ping","id":1})",
                     R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        DispatchCase{"Notification", R"({"jsonrpc":"2.0","method":"ping"})", "(none)"},
        DispatchCase{"UnknownNotification", R"({"jsonrpc":"2.0","method":"no/such"})", "(none)"},
        DispatchCase{
            "NotificationWithBadParams", R"({"jsonrpc":"2.0","method":"ping","params":5})",
            R"({"error":{"code":-32600,"message":"invalid request: params must be an object"},"id":null,"jsonrpc":"2.0"})"},
        DispatchCase{
            "Batch", "[1,2]",
            R"({"error":{"code":-32600,"message":"invalid request: expected an object"},"id":null,"jsonrpc":"2.0"})"},
        DispatchCase{
            "MissingMethod", R"({"jsonrpc":"2.0","id":5})",
            R"({"error":{"code":-32600,"message":"invalid request: missing method"},"id":5,"jsonrpc":"2.0"})"},
        DispatchCase{
            "WrongVersionFirst", R"({"jsonrpc":"1.0","id":5})",
            R"({"error":{"code":-32600,"message":"invalid request: jsonrpc must be 2.0"},"id":5,"jsonrpc":"2.0"})"},
        DispatchCase{
            "BooleanId", R"({"jsonrpc":"2.0","method":"ping","id":true})",
            R"({"error":{"code":-32600,"message":"invalid request: id must be a string or integer"},"id":null,"jsonrpc":"2.0"})"},
        DispatchCase{
            "MethodCaseMatters", R"({"jsonrpc":"2.0","method":"Ping","id":1})",
            R"({"error":{"code":-32601,"message":"method not found: Ping"},"id":1,"jsonrpc":"2.0"})"},
        DispatchCase{
            "ModernPing", R"({"jsonrpc":"2.0","method":"ping","id":1,"params":{)" M "}}",
            R"({"error":{"code":-32601,"message":"method not found: ping"},"id":1,"jsonrpc":"2.0"})"},
        DispatchCase{
            "ModernInitialize",
            R"({"jsonrpc":"2.0","method":"initialize","id":1,"params":{)" M "}}",
            R"({"error":{"code":-32601,"message":"method not found: initialize"},"id":1,"jsonrpc":"2.0"})"},
        DispatchCase{
            "InitializeKeepsTheOlderVersion",
            R"({"jsonrpc":"2.0","method":"initialize","id":1,"params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})",
            R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"resources":{},"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"keldorn-mem","version":"2.7.0"}}})"},
        DispatchCase{"ResourcesList", R"({"jsonrpc":"2.0","method":"resources/list","id":1})",
                     R"({"id":1,"jsonrpc":"2.0","result":{"resources":[]}})"},
        DispatchCase{
            "TemplatesModern",
            R"({"jsonrpc":"2.0","method":"resources/templates/list","id":1,"params":{)" M "}}",
            R"({"id":1,"jsonrpc":"2.0","result":{)" INFO
            R"(,"cacheScope":"public","resourceTemplates":[{"description":"A test atom.","mimeType":"application/json","name":"memory atom","uriTemplate":"memory://atom/{id}"}],"resultType":"complete","ttlMs":3600000}})"},
        DispatchCase{
            "ReadWithoutUri", R"({"jsonrpc":"2.0","method":"resources/read","id":1})",
            R"({"error":{"code":-32602,"message":"resources/read requires a uri"},"id":1,"jsonrpc":"2.0"})"},
        DispatchCase{
            "ReadFound",
            R"({"jsonrpc":"2.0","method":"resources/read","id":1,"params":{"uri":"memory://atom/1"}})",
            R"({"id":1,"jsonrpc":"2.0","result":{"contents":[{"mimeType":"application/json","text":"{}","uri":"memory://atom/1"}]}})"},
        DispatchCase{
            "ReadFoundModern",
            R"({"jsonrpc":"2.0","method":"resources/read","id":1,"params":{"uri":"memory://atom/1",)" M
            "}}",
            R"({"id":1,"jsonrpc":"2.0","result":{)" INFO
            R"(,"cacheScope":"private","contents":[{"mimeType":"application/json","text":"{}","uri":"memory://atom/1"}],"resultType":"complete","ttlMs":0}})"},
        DispatchCase{
            "ReadUnclaimedLegacy",
            R"({"jsonrpc":"2.0","method":"resources/read","id":1,"params":{"uri":"atom-7"}})",
            R"({"error":{"code":-32602,"message":"no resource handles uri: atom-7"},"id":1,"jsonrpc":"2.0"})"},
        DispatchCase{
            "ReadUnclaimedModern",
            R"({"jsonrpc":"2.0","method":"resources/read","id":1,"params":{"uri":"atom-7",)" M "}}",
            R"({"error":{"code":-32602,"data":{"uri":"atom-7"},"message":"no resource handles uri: atom-7"},"id":1,"jsonrpc":"2.0"})"},
        DispatchCase{
            "ReadMissingLegacy",
            R"({"jsonrpc":"2.0","method":"resources/read","id":1,"params":{"uri":"memory://atom/999999"}})",
            R"({"error":{"code":-32002,"message":"no atom with id 999999"},"id":1,"jsonrpc":"2.0"})"},
        DispatchCase{
            "ReadMissingModern",
            R"({"jsonrpc":"2.0","method":"resources/read","id":1,"params":{"uri":"memory://atom/999999",)" M
            "}}",
            R"({"error":{"code":-32602,"data":{"uri":"memory://atom/999999"},"message":"no atom with id 999999"},"id":1,"jsonrpc":"2.0"})"},
        DispatchCase{
            "ReadInternal",
            R"({"jsonrpc":"2.0","method":"resources/read","id":1,"params":{"uri":"memory://atom/0"}})",
            R"({"error":{"code":-32603,"message":"internal resource error"},"id":1,"jsonrpc":"2.0"})"},
        DispatchCase{
            "CallWithoutArguments",
            R"({"jsonrpc":"2.0","method":"tools/call","id":1,"params":{"name":"test_echo"}})",
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"missing field `text`","type":"text"}],"isError":true}})"},
        DispatchCase{
            "CallModern",
            R"({"jsonrpc":"2.0","method":"tools/call","id":1,"params":{"name":"test_echo","arguments":{"text":"a\nb"},)" M
            "}}",
            R"({"id":1,"jsonrpc":"2.0","result":{)" INFO
            R"(,"content":[{"text":"{\"text\":\"a\\nb\"}","type":"text"}],"isError":false,"resultType":"complete","structuredContent":{"text":"a\nb"}}})"},
        DispatchCase{
            "CallInternal",
            R"({"jsonrpc":"2.0","method":"tools/call","id":1,"params":{"name":"test_echo","arguments":{"text":"a","fail":"internal"}}})",
            R"({"error":{"code":-32603,"message":"internal server error"},"id":1,"jsonrpc":"2.0"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A tool that writes its result's text is answered with the bytes, and the tree, that
// the same tool answering with the object gets, the frame limit included.
class WrittenResultTest : public ::testing::TestWithParam<DispatchCase> {
 protected:
  // Builds two servers that differ only in the flag handed to the echo tool, so a difference
  // between their replies can only come from how the result is produced. Both report to the same
  // hooks_, and its depth therefore covers requests to either one.
  WrittenResultTest() {
    for (bool writes_text : {false, true}) {
      std::vector<std::unique_ptr<Tool>> tools;
      tools.push_back(std::make_unique<testing::EchoTool>([this] { return hooks_->flags.back(); },
                                                          writes_text));
      ServerState& server = writes_text ? text_server_ : tree_server_;
      server.registry = std::make_shared<ToolRegistry>(std::move(tools));
      server.scope_hooks = hooks_;
    }
  }

  // Stops one step earlier than dispatched: dispatch_response returns the reply before it is
  // turned into frame bytes, so a test can write the same reply under different frame limits.
  std::optional<DispatchResponse> respond(const ServerState& server, std::string_view line) {
    JsonTree message = frame_json(line);
    JsonTree reply_id = response_id(message);
    return dispatch_response(server, settings_, std::move(message), nullptr, reply_id);
  }

  // Goes through dispatch_request, so the text-writing server is also checked on the tree it
  // yields and not just on its bytes.
  std::string tree(const ServerState& server, std::string_view line) {
    return dispatched(server, settings_, line);
  }

  std::shared_ptr<RecordingScopeHooks> hooks_ = std::make_shared<RecordingScopeHooks>();
  ServerState tree_server_;
  ServerState text_server_;
  DispatchSettings settings_{"test", 10485760, false};
};

TEST_P(WrittenResultTest, AnswersAsTheObjectWould) {
  const char* line = GetParam().request;
  // The tree server's reply is first checked against the row and then serves as the reference for
  // the text server, both as a tree and as frame bytes.
  std::string whole = tree(tree_server_, line);
  EXPECT_EQ(whole, GetParam().response);
  EXPECT_EQ(tree(text_server_, line), whole);
  // Runs the request a second time on the text server, because the call above kept only the
  // compacted string.
  auto written = respond(text_server_, line);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(dispatch_frame_bytes(*written, settings_.max_frame_bytes), whole);
  // At the exact size the frame goes out; one byte less and it is replaced, by the same
  // error either way.
  for (std::uint64_t limit : {whole.size(), whole.size() - 1}) {
    // The reference is made by parsing the whole reply again and writing it under the same limit,
    // so the replacement error need not be spelled out here. The reply in written is serialised
    // once above and once per limit, so writing a frame must leave it intact.
    EXPECT_EQ(dispatch_frame_bytes(*written, limit), response_frame_bytes(frame_json(whole), limit))
        << limit;
  }
  EXPECT_EQ(hooks_->depth(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, WrittenResultTest,
    ::testing::Values(
        DispatchCase{
            "Escapes",
            R"({"jsonrpc":"2.0","method":"tools/call","id":"r","params":{"name":"test_echo","arguments":{"text":"tab\t\"q\" \u00e9 \u0001"}}})",
            R"({"id":"r","jsonrpc":"2.0","result":{"content":[{"text":"{\"text\":\"tab\\t\\\"q\\\" é \\u0001\"}","type":"text"}],)"
            R"("isError":false,"structuredContent":{"text":"tab\t\"q\" é \u0001"}}})"},
        DispatchCase{
            "Modern",
            R"({"jsonrpc":"2.0","method":"tools/call","id":1,"params":{"name":"test_echo","arguments":{"text":"a"},)" M
            "}}",
            R"({"id":1,"jsonrpc":"2.0","result":{)" INFO
            R"(,"content":[{"text":"{\"text\":\"a\"}","type":"text"}],"isError":false,"resultType":"complete","structuredContent":{"text":"a"}}})"},
        DispatchCase{
            "Refused",
            R"({"jsonrpc":"2.0","method":"tools/call","id":2,"params":{"name":"test_echo","arguments":{"text":"a","fail":"rejected"}}})",
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"echo refused on request","type":"text"}],"isError":true}})"},
        DispatchCase{
            "Internal",
            R"({"jsonrpc":"2.0","method":"tools/call","id":3,"params":{"name":"test_echo","arguments":{"text":"a","fail":"internal"}}})",
            R"({"error":{"code":-32603,"message":"internal server error"},"id":3,"jsonrpc":"2.0"})"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef INFO
#undef M

// The tool's own definition carries no $schema in either schema, so finding it in the listing
// shows that the server adds it.
TEST_F(DispatchTest, ToolsListStampsTheSchemasAndHasNoCursor) {
  std::string listed = dispatch(R"({"jsonrpc":"2.0","method":"tools/list","id":1,"params":{}})");
  // The prefix ends at the description key, which leaves the wording of the description free to
  // change while still pinning the annotations and the member order.
  EXPECT_TRUE(listed.starts_with(
      R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true},"description":)"))
      << listed;
  EXPECT_NE(
      listed.find(R"("inputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema")"),
      std::string::npos);
  EXPECT_NE(
      listed.find(R"("outputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema")"),
      std::string::npos);
  // The whole list comes back in one reply, so a client must not be told to ask for another page.
  EXPECT_EQ(listed.find("nextCursor"), std::string::npos);
}

TEST_F(DispatchTest, AThrowingHandlerIsAnsweredAndTheScopesComeBackLevel) {
  JsonTree message = frame_json(
      R"({"jsonrpc":"2.0","method":"tools/call","id":9,"params":{"name":"test_echo","arguments":{"text":"a","fail":"throw"}}})");
  // The message is passed as a copy and the reply id is given by hand, so the 9 here has to match
  // the id in the request and in the expected reply.
  auto response = dispatch_request(server_, settings_, message, nullptr, json_integer(9));
  ASSERT_TRUE(response);
  // The exception's own text, "echo threw on request", is replaced by the generic message, the
  // same one an Internal tool error gets.
  EXPECT_EQ(
      compact(*response),
      R"({"error":{"code":-32603,"message":"internal server error"},"id":9,"jsonrpc":"2.0"})");
  // The read limits are pushed inside the cancellation scope and popped before it, even though the
  // handler left by an exception. The list is compared in full, so it is checked before the ping
  // below can add anything to it.
  EXPECT_EQ(hooks_->events,
            (std::vector<std::string>{"push cancellation", "push read limits 10485760",
                                      "pop read limits", "pop cancellation"}));
  EXPECT_EQ(hooks_->depth(), 0);
  // A plain request after the failure shows that the server still answers normally.
  EXPECT_EQ(dispatch(R"({"jsonrpc":"2.0","method":"ping","id":10})"),
            R"({"id":10,"jsonrpc":"2.0","result":{}})");
}

// The flag starts at 1, already cancelled, so no second thread is needed. The delay is what makes
// the tool look at it: with delay_ms at 1000 the first pass of the wait loop sees the flag,
// lingers for 0 ms and returns. With no delay the loop would not run and the text would be echoed
// despite the cancellation.
TEST_F(DispatchTest, TheRequestsOwnFlagIsInForceWhileItRuns) {
  auto flag = std::make_shared<buffer::CancelFlag>(1);
  JsonTree message = frame_json(
      R"({"jsonrpc":"2.0","method":"tools/call","id":1,"params":{"name":"test_echo","arguments":{"text":"a","delay_ms":1000}}})");
  // Passes a real flag where the other tests pass nullptr; the tool reaches it through the hooks,
  // so the reply proves that the dispatcher put this one in force.
  auto response = dispatch_request(server_, settings_, message, flag, json_integer(1));
  ASSERT_TRUE(response);
  // Cancellation seen by the tool is a Rejected error, so it comes back as a result with isError
  // set and the tool's message, not as a protocol error. If the flag were not in force, the tool
  // would wait out its 100 slices of 10 ms and echo "a".
  EXPECT_EQ(
      compact(*response),
      R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"the operation was cancelled","type":"text"}],"isError":true}})");
}

}  // namespace
}  // namespace keldorn::mcp
