// mem_verify: one integrity verdict per requested atom id: authentic, tampered,
// key_erased, missing or plaintext_unattested.

#include "keldorn-mcp/server/memory/atom_output.h"
#include "keldorn-mcp/server/memory/id_list_arguments.h"
#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/output_schemas.h"
#include "keldorn-mcp/server/memory/reading_tool.h"
#include "keldorn-mcp/server/tool/engine_tool_error.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-mcp/server/tool/tool_checks.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

constexpr std::string_view kVerifyDescription =
    "Verify the integrity of stored atoms by id. Re-reads each atom's sealed bytes from disk "
    "and recomputes its HMAC bound to the atom id, returning a per-atom verdict: authentic | "
    "tampered | key_erased | missing | plaintext_unattested. Proves byte-integrity and "
    "origin-binding (the blob belongs to this atom), NOT that the content is benign.";

// kIdListLimit is the upper bound announced to callers, and each id must be positive and appear
// once.
JsonTree verify_input_schema() {
  return closed_object(object({{"ids", object({{"type", text("array")},
                                               {"minItems", integer(1)},
                                               {"maxItems", integer(kIdListLimit)},
                                               {"uniqueItems", boolean(true)},
                                               {"items", positive_id()},
                                               {"description", text("atom ids to verify")}})}}),
                       {"ids"});
}

// The shape of one attestation comes from attestation_schema, which atom_schema uses too, so a
// change there alters both outputs.
JsonTree verify_output_schema() {
  return closed_object(
      object(
          {{"attestations", object({{"type", text("array")}, {"items", attestation_schema()}})}}),
      {"attestations"});
}

// Adapts validate_atom_ids to the validate step of a reading tool, which takes an optional
// message: only the error's text is kept, and an empty result means the ids are accepted.
std::optional<std::string> validate_verify_ids(const std::vector<std::int64_t>& ids) {
  auto valid = validate_atom_ids(ids);
  if (!valid) return std::move(valid.error().message);
  return std::nullopt;
}

// Bad verdicts such as tampered or missing are entries in a successful answer. The error path is
// for a verification that could not be carried out, and then no verdicts are returned at all.
std::expected<JsonTree, ToolError> verify(mem::MemoryEngine& engine, const std::string& region,
                                          std::vector<std::int64_t> ids) {
  auto attestations = mem::verify_atoms(engine, region, ids);
  if (!attestations) return std::unexpected(engine_tool_error(std::move(attestations.error())));
  JsonTree::Array out;
  out.reserve(attestations->size());
  // Each attestation becomes one element, in the order in which verify_atoms returned them.
  for (const mem::AtomAttestation& attestation : *attestations) {
    out.push_back(attestation_json(attestation));
  }
  return object({{"attestations", JsonTree::array(std::move(out))}});
}

}  // namespace

// There is no struct for the arguments: the list of ids itself passes from read to validate to
// run, so all three must agree on a vector of std::int64_t.
std::unique_ptr<Tool> make_mem_verify() {
  return make_reading_tool(
      ReadingToolText{.name = "mem_verify",
                      .description = kVerifyDescription,
                      .annotations = kListingAnnotations,
                      .input_schema = verify_input_schema,
                      .output_schema = verify_output_schema,
                      .linked_member = ""},
      ReadingToolSteps<std::vector<std::int64_t>>{
          .read = read_id_list_arguments, .validate = validate_verify_ids, .run = verify});
}

}  // namespace keldorn::mcp
