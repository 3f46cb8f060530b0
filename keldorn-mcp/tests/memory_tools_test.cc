// The registry of the fifteen memory tools as tools/list publishes it (byte for byte
// against a golden file per protocol generation), the atom resource's URIs, and the
// resource links the reading tools derive from their results.

#include "keldorn-mcp/server/memory/memory_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "keldorn-mcp/protocol/json_rpc.h"
#include "keldorn-mcp/server/dispatch/dispatch.h"
#include "keldorn-mcp/server/memory/atom_links.h"
#include "keldorn-mcp/server/memory/atom_resource.h"
#include "keldorn-mcp/tests/json_test_support.h"
#include "keldorn-mcp/tests/recording_scope_hooks.h"
#include "testing/source_root.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::frame_json;

// Feeds JSON-RPC messages straight to the dispatcher, with the real tool and resource registries
// but no transport, and compares the replies as compact text.
class MemoryServerTest : public ::testing::Test {
 protected:
  MemoryServerTest() {
    server_.registry = build_tool_registry();
    server_.resource_handlers = build_resource_handlers();
    server_.scope_hooks = std::make_shared<RecordingScopeHooks>();
  }

  std::string dispatch(std::string_view line) {
    JsonTree message = frame_json(line);
    // The reply id must be read before the message is moved into the dispatcher on the next line.
    JsonTree reply_id = response_id(message);
    auto response = dispatch_request(server_, settings_, std::move(message), nullptr, reply_id);
    // "(none)" is not JSON, so a missing response cannot be taken for a real one in a comparison.
    return response ? compact(*response) : "(none)";
  }

  ServerState server_;
  DispatchSettings settings_{"default", 10485760, false};
};

// The _meta member without enclosing braces, to be spliced into a params object. A request that
// carries it is answered under protocol 2026-07-28, one without it in the older form. It is a
// macro because adjacent string literals join at compile time, which a named constant could not
// do.
#define MODERN_META                                                     \
  R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)" \
  R"("io.modelcontextprotocol/clientCapabilities":{},)"                 \
  R"("io.modelcontextprotocol/clientInfo":{"name":"t","version":"1"}})"

// Starts from the source root, so an update run rewrites the files in the source tree.
// "resource_templates" becomes .../tests/golden/resource_templates.json.
std::string golden_path(std::string_view name) {
  return keldorn::test_support::source_root().string() + "/keldorn-mcp/tests/golden/" +
         std::string(name) + ".json";
}

// Compares with the committed file; KELDORN_UPDATE_GOLDEN=1 rewrites it instead. The
// reference document docs/tools.md is made from these files (scripts/tools-doc).
void expect_golden(std::string_view name, const std::string& actual) {
  std::string path = golden_path(name);
  // The variable needs only to be set; its value is not looked at, so even 0 rewrites the files.
  // Nothing is compared in such a run.
  if (std::getenv("KELDORN_UPDATE_GOLDEN") != nullptr) {
    // The newline written here is matched by the one added to the actual text in the comparison
    // below. Binary mode keeps both sides free of line-end translation.
    std::ofstream(path, std::ios::binary) << actual << "\n";
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // ASSERT_TRUE returns from this helper alone, so a test that checks two files still goes on to
  // the second.
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual + "\n", expected.str()) << "the listing changed; compare with " << path;
}

TEST_F(MemoryServerTest, ToolsListMatchesTheGoldenFileOfEachGeneration) {
  // The same request twice, told apart by _meta: the listing differs per protocol generation, so
  // each has its own file.
  expect_golden("tools_list_2025-11-25",
                dispatch(R"({"jsonrpc":"2.0","method":"tools/list","id":1})"));
  expect_golden(
      "tools_list_2026-07-28",
      dispatch(R"({"jsonrpc":"2.0","method":"tools/list","id":1,"params":{)" MODERN_META "}}"));
}

TEST_F(MemoryServerTest, ListsFifteenToolsInRegistryOrderWithStampedSchemas) {
  JsonTree response = frame_json(dispatch(R"({"jsonrpc":"2.0","method":"tools/list","id":1})"));
  const JsonTree::Array& tools = response.find("result")->find("tools")->as_array();
  const char* expected[] = {"mem_recall",         "mem_fetch",     "mem_get",    "mem_edges",
                            "mem_profile",        "mem_summarize", "mem_verify", "mem_remember",
                            "mem_remember_batch", "mem_update",    "mem_link",   "mem_unlink",
                            "mem_evolve",         "mem_evict",     "mem_forget"};
  // The sizes are compared first and fatally, because the loop indexes expected by the position in
  // tools.
  ASSERT_EQ(tools.size(), std::size(expected));
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const JsonTree& tool = tools[i];
    EXPECT_EQ(tool.find("name")->as_string(), expected[i]);
    for (const char* key : {"inputSchema", "outputSchema"}) {
      const JsonTree* schema = tool.find(key);
      // Fatal, since the following lines dereference the schema.
      ASSERT_NE(schema, nullptr) << expected[i] << " " << key;
      EXPECT_EQ(schema->find("$schema")->as_string(),
                "https://json-schema.org/draft/2020-12/schema");
      EXPECT_EQ(schema->find("type")->as_string(), "object");
    }
    EXPECT_EQ(tool.find("annotations")->find("openWorldHint")->as_bool(), false);
  }
  // Index 14 is the last tool, mem_forget. The length of its description is pinned in bytes, so
  // any change of wording that alters it has to change this number as well.
  EXPECT_EQ(tools[14].find("description")->as_string().size(), 545u);
}

TEST_F(MemoryServerTest, RealBoundsUseTheSignedExponentForm) {
  // The search runs over the raw text, because a parsed tree would hide how the number was
  // spelled. The last two checks rule out an exponent without its plus sign and the longer digits
  // that the largest float gets when printed as a double.
  std::string listing = dispatch(R"({"jsonrpc":"2.0","method":"tools/list","id":1})");
  EXPECT_NE(listing.find(R"("maximum":3.4028235e+38)"), std::string::npos);
  EXPECT_NE(listing.find(R"("minimum":-3.4028235e+38)"), std::string::npos);
  EXPECT_EQ(listing.find("3.4028235e38"), std::string::npos);
  EXPECT_EQ(listing.find("3.4028234663852886"), std::string::npos);
}

TEST_F(MemoryServerTest, ToolsCallWithoutArgumentsReachesTheToolWithAnEmptyObject) {
  // The complaint about `ids` comes as a tool result with isError, not as a JSON-RPC error: the
  // call got past the dispatcher and failed while the tool read its arguments.
  EXPECT_EQ(
      dispatch(R"({"jsonrpc":"2.0","method":"tools/call","id":1,"params":{"name":"mem_get"}})"),
      R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"missing field `ids`","type":"text"}],"isError":true}})");
}

TEST_F(MemoryServerTest, ResourceTemplateIsTheAtomTemplate) {
  expect_golden("resource_templates",
                dispatch(R"({"jsonrpc":"2.0","method":"resources/templates/list","id":1})"));
}

struct ReadCase {
  const char* name;
  const char* uri;
  // The full reply expected without _meta; modern is the one expected with it.
  const char* legacy;
  const char* modern;
  // Found by gtest through argument-dependent lookup, so a failing case is reported by its name
  // and not as raw bytes.
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

// Uses WithParamInterface instead of TestWithParam, since MemoryServerTest already derives from
// ::testing::Test and a second such base would be ambiguous.
class AtomResourceReadTest : public MemoryServerTest,
                             public ::testing::WithParamInterface<ReadCase> {};

TEST_P(AtomResourceReadTest, MapsRefusalsPerGeneration) {
  // Spliced into the request unescaped, so the URIs of the cases must not contain quotes or
  // backslashes.
  std::string uri = GetParam().uri;
  EXPECT_EQ(dispatch(R"({"jsonrpc":"2.0","method":"resources/read","id":1,"params":{"uri":")" +
                     uri + R"("}})"),
            GetParam().legacy);
  EXPECT_EQ(dispatch(R"({"jsonrpc":"2.0","method":"resources/read","id":1,"params":{"uri":")" +
                     uri + R"(",)" MODERN_META "}}"),
            GetParam().modern);
}

// The first two URIs match no handler; the second shows that the prefix is compared with case. The
// third has the right prefix and is refused later, for its id, hence the other message. In all
// three the newer reply differs from the older one by the added data.uri.
INSTANTIATE_TEST_SUITE_P(
    Uris, AtomResourceReadTest,
    ::testing::Values(
        ReadCase{
            "NoHandler", "atom-7",
            R"({"error":{"code":-32602,"message":"no resource handles uri: atom-7"},"id":1,"jsonrpc":"2.0"})",
            R"({"error":{"code":-32602,"data":{"uri":"atom-7"},"message":"no resource handles uri: atom-7"},"id":1,"jsonrpc":"2.0"})"},
        ReadCase{
            "CaseOfThePrefix", "Memory://atom/12",
            R"({"error":{"code":-32602,"message":"no resource handles uri: Memory://atom/12"},"id":1,"jsonrpc":"2.0"})",
            R"({"error":{"code":-32602,"data":{"uri":"Memory://atom/12"},"message":"no resource handles uri: Memory://atom/12"},"id":1,"jsonrpc":"2.0"})"},
        ReadCase{
            "QueryString", "memory://atom/12?x=1",
            R"({"error":{"code":-32602,"message":"invalid atom id in uri: memory://atom/12?x=1"},"id":1,"jsonrpc":"2.0"})",
            R"({"error":{"code":-32602,"data":{"uri":"memory://atom/12?x=1"},"message":"invalid atom id in uri: memory://atom/12?x=1"},"id":1,"jsonrpc":"2.0"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AtomUriTest, ParsesSignedDecimalIdsStrictly) {
  EXPECT_EQ(parse_atom_uri_id("12"), 12);
  EXPECT_EQ(parse_atom_uri_id("012"), 12);
  EXPECT_EQ(parse_atom_uri_id("+12"), 12);
  EXPECT_EQ(parse_atom_uri_id("0"), 0);
  EXPECT_EQ(parse_atom_uri_id("-3"), -3);
  EXPECT_EQ(parse_atom_uri_id("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_atom_uri_id("9223372036854775807"), INT64_MAX);
  // The whole rest must be a number: blanks are not trimmed and "12?x=1" does not pass as 12.
  // 9223372036854775808 is one above the largest 64-bit value and is refused, not clamped.
  for (const char* rest : {"", "-", "+", " 12", "12 ", "12?x=1", "1.5", "1e3", "x", "+-1",
                           "9223372036854775808", "99999999999999999999"}) {
    EXPECT_EQ(parse_atom_uri_id(rest), std::nullopt) << rest;
  }
}

TEST(AtomLinksTest, LinksOnlyObjectsWithAnIntegerId) {
  // Of these six values only 7 and -2 qualify. A string id, a bare number, a fraction and a
  // missing id are passed over without an error.
  JsonTree values = frame_json(R"([{"id":7},{"id":"7"},3,{"id":1.5},{"x":1},{"id":-2}])");
  std::vector<const JsonTree*> pointers;
  // The pointers refer into values, which therefore has to outlive them.
  for (const JsonTree& value : values.as_array()) pointers.push_back(&value);
  std::vector<ResourceLink> links = atom_resource_links(pointers);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].uri, "memory://atom/7");
  EXPECT_EQ(links[0].name, "atom 7");
  EXPECT_EQ(links[0].mime_type, "application/json");
  EXPECT_EQ(links[1].uri, "memory://atom/-2");
}

TEST(AtomLinksTest, EachReadingToolTakesItsOwnMember) {
  // Builds a registry for each call and lets only the count out, because the registry and the
  // parsed result are temporaries that end with the return statement.
  auto links = [](const char* tool, const char* result) {
    return build_tool_registry()
        ->find(tool)
        ->resource_links(ToolContext{}, frame_json(result))
        .size();
  };
  EXPECT_EQ(links("mem_recall", R"({"hits":[{"id":1},{"id":2}]})"), 2u);
  EXPECT_EQ(links("mem_fetch", R"({"atoms":[{"id":1}]})"), 1u);
  EXPECT_EQ(links("mem_profile", R"({"atoms":[{"id":1}],"edges":[]})"), 1u);
  // The member has the right name but is an object, not an array, so it gives no links.
  EXPECT_EQ(links("mem_fetch", R"({"atoms":{"id":1}})"), 0u);
  EXPECT_EQ(links("mem_fetch", R"({"hits":[{"id":1}]})"), 0u);
  // Here the atom is one level down in each result. The null stands for an id without an atom and
  // is skipped, leaving two links out of three results.
  EXPECT_EQ(links("mem_get", R"({"results":[{"atom":{"id":5}},{"atom":null},{"atom":{"id":9}}]})"),
            2u);
  // These two tools derive no links, even from a result shaped like one that would give them
  // elsewhere.
  EXPECT_EQ(links("mem_edges", R"({"atoms":[{"id":1}]})"), 0u);
  EXPECT_EQ(links("mem_remember", R"({"id":1})"), 0u);
}

}  // namespace
}  // namespace keldorn::mcp
