/*
 * Builds the JSON schemas for the records found in tool results: attestations, atoms, lists of
 * atoms, and edges. They nest, with atom_list_schema wrapping atom_schema, which in turn embeds
 * attestation_schema, so a change to an inner schema shows in every outer one. Each call returns a
 * newly built tree, and nothing is shared between calls.
 */
#include "keldorn-mcp/server/memory/output_schemas.h"

#include "keldorn-mcp/server/tool/schema_pieces.h"

namespace keldorn::mcp {

using namespace schema;

namespace {

JsonTree described_real(std::string_view description) {
  return described(finite_real(), description);
}

}  // namespace

// All five members are required. keySlot and keyGen may be null, so an attestation without a key
// slot or generation still has to name both.
sql::JsonTree attestation_schema() {
  return closed_object(
      object({{"atomId", positive_id()},
              {"verdict", object({{"type", text("string")},
                                  {"enum", texts({"authentic", "tampered", "key_erased", "missing",
                                                  "plaintext_unattested"})}})},
              {"aadBound", typed("boolean")},
              {"keySlot", nullable_integer()},
              {"keyGen", nullable_integer()}}),
      {"atomId", "verdict", "aadBound", "keySlot", "keyGen"});
}

// Of the 14 properties, 12 are required; derived_from and attestation may be left out. relevance,
// distance, graph_depth and expires_at are required but nullable, so a value that does not apply
// is sent as null. graph_depth starts at 1 because a ranked seed reports null, not 0: an atom one
// hop away from a seed has depth 1.
sql::JsonTree atom_schema() {
  return closed_object(
      object({
          {"id", positive_id()},
          {"kind", typed("string")},
          {"text", typed("string")},
          {"importance", described_real("persisted atom importance, independent of query ranking")},
          {"confidence",
           object(
               {{"type", text("number")},
                {"minimum", integer(0)},
                {"maximum", integer(1)},
                {"description", text("persisted confidence assigned when the atom was stored")}})},
          {"relevance", nullable(described_real(
                            "fused ranking relevance; null for unranked fetches and graph-only "
                            "expansion hits"))},
          {"distance",
           nullable(described_real("vector distance from the query; null when no query ranking was "
                                   "performed"))},
          {"graph_depth",
           nullable(object({{"type", text("integer")},
                            {"minimum", integer(1)},
                            {"description", text("graph-expansion hop count; null for ranked "
                                                 "seeds and unranked fetches")}}))},
          {"created_at", described(typed("integer"),
                                   "signed creation time in microseconds since the Unix epoch")},
          {"expires_at",
           nullable(object({{"type", text("integer")},
                            {"minimum", integer(0)},
                            {"description", text("expiration time in epoch microseconds; null "
                                                 "when the atom does not expire")}}))},
          {"immutable", typed("boolean")},
          {"payload", object({{"description", text("arbitrary JSON stored with the atom")}})},
          {"derived_from",
           object({{"type", text("array")},
                   {"items", positive_id()},
                   {"description", text("source atom ids (present when provenance requested)")}})},
          {"attestation", attestation_schema()},
      }),
      {"id", "kind", "text", "importance", "confidence", "relevance", "distance", "graph_depth",
       "created_at", "expires_at", "immutable", "payload"});
}

sql::JsonTree atom_list_schema() {
  return object({{"type", text("array")}, {"items", atom_schema()}});
}

// The empty object for evidence is a schema without constraints, so any JSON value is allowed
// there. The kinds come from edge_kind_enum, which mem_unlink also uses for its input, so a kind
// read from an edge can be passed back to name it.
sql::JsonTree edge_schema() {
  return closed_object(
      object({{"src", positive_id()},
              {"dst", positive_id()},
              {"kind", object({{"type", text("string")}, {"enum", edge_kind_enum()}})},
              {"weight", finite_real()},
              {"evidence", object({})}}),
      {"src", "dst", "kind", "weight", "evidence"});
}

}  // namespace keldorn::mcp
