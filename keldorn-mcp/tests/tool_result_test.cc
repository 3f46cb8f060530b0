/*
 * Compares whole compact JSON texts, so key order and absent keys count as much as values. The
 * first tests turn a tool's outcome, plain, linked or refused, into a tools/call result. The
 * others build a registry from SchemaTool objects and read back its listing, which parses their
 * schema text, stamps the dialect on it and fails if a schema is not an object.
 */
#include <gtest/gtest.h>

#include "keldorn-mcp/server/tool/call_tool_result.h"
#include "keldorn-mcp/server/tool/tool_registry.h"
#include "keldorn-mcp/tests/json_test_support.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::frame_json;

TEST(CallToolResultTest, PlainResultTextIsTheCompactStructuredContent) {
  JsonTree result = frame_json(R"({"b":"line\nbreak \"q\"","a":1})");
  JsonTree json = call_tool_result_json(plain_tool_result(result));
  // The input has b before a, but the output sorts its keys. The text block is the structured
  // content serialised into a string, hence the second level of escaping.
  EXPECT_EQ(compact(json),
            R"({"content":[{"text":"{\"a\":1,\"b\":\"line\\nbreak \\\"q\\\"\"}","type":"text"}],)"
            R"("isError":false,"structuredContent":{"a":1,"b":"line\nbreak \"q\""}})");
  // Parsing the text block must give back the result itself, so a client that reads just the text
  // loses nothing.
  EXPECT_EQ(frame_json(json.find("content")->as_array()[0].find("text")->as_string()), result);
}

TEST(CallToolResultTest, LinksFollowTheTextBlockInOrder) {
  // The second link has no MIME type, and its mimeType key is then left out, not written as null.
  std::vector<ResourceLink> links{{"memory://atom/1", "atom 1", "application/json"},
                                  {"memory://atom/2", "atom 2", std::nullopt}};
  EXPECT_EQ(
      compact(call_tool_result_json(linked_tool_result(frame_json("{}"), links))),
      R"({"content":[{"text":"{}","type":"text"},)"
      R"({"mimeType":"application/json","name":"atom 1","type":"resource_link","uri":"memory://atom/1"},)"
      R"({"name":"atom 2","type":"resource_link","uri":"memory://atom/2"}],)"
      R"("isError":false,"structuredContent":{}})");
}

// The message travels in the text block with isError true, and the structuredContent key is absent
// altogether.
TEST(CallToolResultTest, RefusalHasNoStructuredContent) {
  EXPECT_EQ(compact(call_tool_result_json(refused_tool_result("k must be between 1 and 100"))),
            R"({"content":[{"text":"k must be between 1 and 100","type":"text"}],"isError":true})");
}

// A tool whose schemas are given as JSON text.
class SchemaTool final : public Tool {
 public:
  SchemaTool(std::string name, std::string input, std::optional<std::string> output)
      : name_(std::move(name)), input_(std::move(input)), output_(std::move(output)) {}
  std::string_view name() const override { return name_; }
  ToolDefinition definition() const override {
    ToolDefinition d{name_, "d", frame_json(input_), {}, std::nullopt};
    // Without an output schema the field stays nullopt, and the listing then has no outputSchema
    // key.
    if (output_) d.output_schema = frame_json(*output_);
    return d;
  }
  // A stub that satisfies the Tool interface: the tests here list and find this tool but do not
  // call it.
  std::expected<JsonTree, ToolError> call(const ToolContext&, JsonTree) const override {
    return JsonTree::object();
  }
  std::vector<ResourceLink> resource_links(const ToolContext&, const JsonTree&) const override {
    return {};
  }

 private:
  std::string name_, input_;
  std::optional<std::string> output_;
};

ToolRegistry registry_of(std::vector<std::unique_ptr<Tool>> tools) {
  return ToolRegistry(std::move(tools));
}

TEST(ToolRegistryTest, ListsInOrderStampingEverySchemaOverTheToolsOwnDialect) {
  std::vector<std::unique_ptr<Tool>> tools;
  // Registered before mem_a to show that the listing keeps registration order and does not sort by
  // name. Its "$schema":"old" must be replaced, while the empty schema of mem_a gains the key.
  tools.push_back(
      std::make_unique<SchemaTool>("mem_b", R"({"$schema":"old","type":"object"})", std::nullopt));
  tools.push_back(std::make_unique<SchemaTool>("mem_a", R"({})", R"({"type":"object"})"));
  ToolRegistry registry = registry_of(std::move(tools));
  auto listed = registry.list_tool_definitions();
  ASSERT_TRUE(listed);
  EXPECT_EQ(
      compact(tool_definitions_json(*listed)),
      R"([{"annotations":{},"description":"d","inputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object"},"name":"mem_b"},)"
      R"({"annotations":{},"description":"d","inputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema"},"name":"mem_a",)"
      R"("outputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object"}}])");
  EXPECT_NE(registry.find("mem_a"), nullptr);
  EXPECT_EQ(registry.find("MEM_A"), nullptr);
}

// The valid mem_ok comes first, yet the outcome is an error naming mem_bad, not a shortened list.
TEST(ToolRegistryTest, ASchemaThatIsNotAnObjectFailsTheWholeListing) {
  std::vector<std::unique_ptr<Tool>> tools;
  tools.push_back(std::make_unique<SchemaTool>("mem_ok", "{}", std::nullopt));
  tools.push_back(std::make_unique<SchemaTool>("mem_bad", "{}", "[]"));
  auto listed = registry_of(std::move(tools)).list_tool_definitions();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "tool 'mem_bad' has a schema that is not an object");
}

}  // namespace
}  // namespace keldorn::mcp
