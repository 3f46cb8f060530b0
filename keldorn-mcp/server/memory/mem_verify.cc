// mem_verify: one integrity verdict per requested atom id: authentic, tampered,
// key_erased, missing or plaintext_unattested.

#include "keldorn-mcp/server/memory/atom_output.h"
#include "keldorn-mcp/server/memory/id_list_arguments.h"
#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/output_schemas.h"
#include "keldorn-mcp/server/tool/engine_tool_error.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-mcp/server/tool/tool_checks.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

constexpr std::string_view kDescription =
    "Verify the integrity of stored atoms by id. Re-reads each atom's sealed bytes from disk "
    "and recomputes its HMAC bound to the atom id, returning a per-atom verdict: authentic | "
    "tampered | key_erased | missing | plaintext_unattested. Proves byte-integrity and "
    "origin-binding (the blob belongs to this atom), NOT that the content is benign.";

JsonTree input_schema() {
  return closed_object(object({{"ids", object({{"type", text("array")},
                                               {"minItems", integer(1)},
                                               {"maxItems", integer(kIdListLimit)},
                                               {"uniqueItems", boolean(true)},
                                               {"items", positive_id()},
                                               {"description", text("atom ids to verify")}})}}),
                       {"ids"});
}

JsonTree output_schema() {
  return closed_object(
      object(
          {{"attestations", object({{"type", text("array")}, {"items", attestation_schema()}})}}),
      {"attestations"});
}

class MemVerify final : public Tool {
 public:
  std::string_view name() const override { return "mem_verify"; }

  ToolDefinition definition() const override {
    return ToolDefinition{.name = "mem_verify",
                          .description = std::string(kDescription),
                          .input_schema = input_schema(),
                          .annotations = {.read_only = true,
                                          .destructive = std::nullopt,
                                          .idempotent = true,
                                          .open_world = false},
                          .output_schema = output_schema()};
  }

  std::expected<JsonTree, ToolError> call(const ToolContext& context,
                                          JsonTree arguments) const override {
    auto ids = read_id_list_arguments(arguments);
    if (!ids) return std::unexpected(invalid_arguments(std::move(ids.error())));
    auto valid = validate_atom_ids(*ids);
    if (!valid) return std::unexpected(std::move(valid.error()));
    if (!context.engine) return std::unexpected(no_engine());
    auto attestations = mem::verify_atoms(*context.engine, context.region, *ids);
    if (!attestations) return std::unexpected(engine_tool_error(std::move(attestations.error())));
    JsonTree::Array out;
    out.reserve(attestations->size());
    for (const mem::AtomAttestation& attestation : *attestations) {
      out.push_back(attestation_json(attestation));
    }
    return object({{"attestations", JsonTree::array(std::move(out))}});
  }

  std::vector<ResourceLink> resource_links(const ToolContext&, const JsonTree&) const override {
    return {};
  }
};

}  // namespace

std::unique_ptr<Tool> make_mem_verify() {
  return std::make_unique<MemVerify>();
}

}  // namespace keldorn::mcp
