// mem_remember_batch: stores 1 to 1000 atoms all or nothing, each under its own
// idempotency key, so the whole batch can be sent again safely.

#include "keldorn-mcp/server/memory/atom_input_schema.h"
#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/writing_tool.h"
#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

constexpr std::int64_t kBatchLimit = 1000;

constexpr std::string_view kDescription =
    "Store many memories atomically with one idempotency key per entry. Identical retries "
    "return the original ids; changed reuse of any key rejects the whole batch without "
    "writing.";

JsonTree input_schema() {
  JsonTree entry_properties = atom_input_schema();
  entry_properties.insert(
      "idempotency_key",
      object({{"type", text("string")},
              {"minLength", integer(1)},
              {"maxLength", integer(256)},
              {"description", text("stable retry key, unique within this batch")}}));
  JsonTree entry = closed_object(std::move(entry_properties), {"text", "idempotency_key"});
  return closed_object(object({{"atoms", object({{"type", text("array")},
                                                 {"minItems", integer(1)},
                                                 {"maxItems", integer(kBatchLimit)},
                                                 {"uniqueItems", boolean(true)},
                                                 {"items", std::move(entry)}})}}),
                       {"atoms"});
}

JsonTree output_schema() {
  JsonTree outcome = closed_object(
      object({{"id", described(positive_id(), "new atom id, or the original id on replay")},
              {"inserted",
               object({{"type", text("boolean")},
                       {"description",
                        text("true when this call created the atom; false on replay")}})}}),
      {"id", "inserted"});
  return closed_object(object({{"results", object({{"type", text("array")},
                                                   {"minItems", integer(1)},
                                                   {"maxItems", integer(kBatchLimit)},
                                                   {"items", std::move(outcome)}})}}),
                       {"results"});
}

class MemRememberBatch final : public WritingTool {
 public:
  std::string_view name() const override { return "mem_remember_batch"; }

  ToolDefinition definition() const override {
    return ToolDefinition{.name = "mem_remember_batch",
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

std::unique_ptr<Tool> make_mem_remember_batch() {
  return std::make_unique<MemRememberBatch>();
}

}  // namespace keldorn::mcp
