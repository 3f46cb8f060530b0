// mem_forget: forgets atoms by id and answers with an erasure receipt; on an encrypted
// region each atom's key is destroyed.

#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/writing_tool.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-mcp/server/tool/tool_checks.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

constexpr std::string_view kDescription =
    "Forget specific atoms by id and return a verifiable erasure receipt. On an encrypted "
    "region this is irreversible cryptographic erasure (each atom's key is destroyed); on a "
    "plaintext region it is a logical delete (the receipt's cryptographicErasure is false). "
    "`cascade_dependents` also forgets every region-local atom derived from a target; an "
    "immutable atom anywhere in that closure refuses the whole cascade unless `force` is set. "
    "Without a cascade, immutable targets are skipped. `force` requires a server opt-in and "
    "exact region confirmation.";

JsonTree typed(std::string_view type) {
  return object({{"type", text(type)}});
}

JsonTree non_negative() {
  return object({{"type", text("integer")}, {"minimum", integer(0)}});
}

JsonTree input_schema() {
  JsonTree non_empty_string = object({{"type", text("string")}, {"minLength", integer(1)}});
  JsonTree schema = closed_object(
      object(
          {{"ids", object({{"type", text("array")},
                           {"items", positive_id()},
                           {"minItems", integer(1)},
                           {"maxItems", integer(kIdListLimit)},
                           {"uniqueItems", boolean(true)},
                           {"description", text("atom ids to forget")}})},
           {"force", described(typed("boolean"), "also forget immutable atoms (default false)")},
           {"cascade_dependents",
            described(typed("boolean"),
                      "also forget the reverse derived_from closure atomically (default false)")},
           {"confirm_region",
            nullable(described(non_empty_string,
                               "required with force; must equal the configured region"))}}),
      {"ids"});
  schema.insert("if",
                object({{"properties", object({{"force", object({{"const", boolean(true)}})}})},
                        {"required", texts({"force"})}}));
  schema.insert("then", object({{"required", texts({"confirm_region"})},
                                {"properties", object({{"confirm_region", non_empty_string}})}}));
  return schema;
}

JsonTree output_schema() {
  JsonTree slot = closed_object(object({{"slot", non_negative()},
                                        {"atomId", positive_id()},
                                        {"oldGen", non_negative()},
                                        {"newGen", non_negative()}}),
                                {"slot", "atomId", "oldGen", "newGen"});
  return closed_object(
      object({{"cryptographicErasure", typed("boolean")},
              {"rowsDeleted", typed("integer")},
              {"erasedCount", typed("integer")},
              {"slotsErased", object({{"type", text("array")}, {"items", std::move(slot)}})},
              {"immutableSkipped", object({{"type", text("array")}, {"items", positive_id()}})},
              {"algorithm", typed("string")},
              {"wrappedKeySize", typed("integer")},
              {"fsync", typed("boolean")},
              {"readbackConfirmed", typed("boolean")},
              {"scopeCaveat", typed("string")}}),
      {"cryptographicErasure", "rowsDeleted", "erasedCount", "slotsErased", "immutableSkipped",
       "algorithm", "wrappedKeySize", "fsync", "readbackConfirmed", "scopeCaveat"});
}

class MemForget final : public WritingTool {
 public:
  std::string_view name() const override { return "mem_forget"; }

  ToolDefinition definition() const override {
    return ToolDefinition{.name = "mem_forget",
                          .description = std::string(kDescription),
                          .input_schema = input_schema(),
                          .annotations = {.read_only = false,
                                          .destructive = true,
                                          .idempotent = true,
                                          .open_world = false},
                          .output_schema = output_schema()};
  }

  std::expected<JsonTree, ToolError> call(const ToolContext&, JsonTree) const override {
    return writes_unavailable();
  }
};

}  // namespace

std::unique_ptr<Tool> make_mem_forget() {
  return std::make_unique<MemForget>();
}

}  // namespace keldorn::mcp
