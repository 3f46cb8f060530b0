// mem_remember: stores one atom, with an optional idempotency key and derived_from
// provenance to source atoms in the same transaction.

#include "keldorn-mcp/server/memory/atom_input_schema.h"
#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/writing_tool.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

constexpr std::string_view kDescription =
    "Store a memory for later recall. An idempotency key makes retries atomic and rejects "
    "changed inputs; optional source ids create derived_from provenance in the same "
    "transaction.";

JsonTree input_schema() {
  JsonTree properties = atom_input_schema();
  properties.insert("idempotency_key",
                    nullable(object({{"type", text("string")},
                                     {"minLength", integer(1)},
                                     {"maxLength", integer(256)},
                                     {"description", text("stable retry key; changed inputs with "
                                                          "the same key are rejected")}})));
  properties.insert(
      "sources",
      object({{"type", text("array")},
              {"maxItems", integer(1000)},
              {"uniqueItems", boolean(true)},
              {"items", positive_id()},
              {"description", text("source atom ids recorded atomically as derived_from edges")}}));
  properties.insert(
      "evidence",
      object({{"description", text("untrusted evidence stored on each derived_from edge")}}));
  JsonTree schema = closed_object(std::move(properties), {"text"});
  schema.insert(
      "if", object({{"properties",
                     object({{"evidence", object({{"not", object({{"type", text("null")}})}})}})},
                    {"required", texts({"evidence"})}}));
  schema.insert(
      "then", object({{"required", texts({"sources"})},
                      {"properties", object({{"sources", object({{"minItems", integer(1)}})}})}}));
  return schema;
}

JsonTree output_schema() {
  return closed_object(object({{"id", positive_id()},
                               {"status", object({{"const", text("stored")}})},
                               {"inserted", object({{"type", text("boolean")}})}}),
                       {"id", "status", "inserted"});
}

class MemRemember final : public WritingTool {
 public:
  std::string_view name() const override { return "mem_remember"; }

  ToolDefinition definition() const override {
    return ToolDefinition{.name = "mem_remember",
                          .description = std::string(kDescription),
                          .input_schema = input_schema(),
                          .annotations = {.read_only = false,
                                          .destructive = false,
                                          .idempotent = false,
                                          .open_world = false},
                          .output_schema = output_schema()};
  }

  std::expected<JsonTree, ToolError> call(const ToolContext&, JsonTree) const override {
    return writes_unavailable();
  }
};

}  // namespace

std::unique_ptr<Tool> make_mem_remember() {
  return std::make_unique<MemRemember>();
}

}  // namespace keldorn::mcp
