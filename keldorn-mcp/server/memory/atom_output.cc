/*
 * Renders engine records as JSON trees for tools and resources to return. Each list function
 * builds its objects one at a time in input order, and empty input gives an empty array. Optional
 * values go through optional_json, or a like test for evidence, so a member is present even when
 * it has no value.
 */
#include "keldorn-mcp/server/memory/atom_output.h"

#include "keldorn-mcp/protocol/json_rpc.h"
#include "keldorn-mcp/server/tool/f32_number.h"

namespace keldorn::mcp {

namespace {

// `render` runs only when there is a value, so the plain number converters can be passed as they
// are.
template <typename T, typename Render>
sql::JsonTree optional_json(const std::optional<T>& value, Render render) {
  return value ? render(*value) : sql::JsonTree::null();
}

}  // namespace

// Members are added one by one, in key order: an initializer list would copy the text
// and the payload a second time.
sql::JsonTree atom_json(const mem::RecallHit& atom) {
  sql::JsonTree::Object members;
  // Matches the twelve additions below; a new member should raise it and take its place in key
  // order.
  members.reserve(12);
  members.push_back({"confidence", f32_json(atom.confidence)});
  members.push_back({"created_at", json_integer(atom.created_at)});
  members.push_back({"distance", optional_json(atom.distance, f32_json)});
  members.push_back({"expires_at", optional_json(atom.expires_at, json_integer)});
  members.push_back({"graph_depth", optional_json(atom.graph_depth, json_unsigned)});
  members.push_back({"id", json_integer(atom.id)});
  members.push_back({"immutable", sql::JsonTree::boolean(atom.immutable)});
  members.push_back({"importance", f32_json(atom.importance)});
  members.push_back({"kind", sql::JsonTree::string(atom.kind)});
  // Copied, since the hit is const and stays with the caller.
  members.push_back({"payload", atom.payload});
  members.push_back({"relevance", optional_json(atom.relevance, f32_json)});
  members.push_back({"text", sql::JsonTree::string(atom.text)});
  return sql::JsonTree::object(std::move(members));
}

sql::JsonTree atom_json_list(std::span<const mem::RecallHit> atoms) {
  sql::JsonTree::Array out;
  out.reserve(atoms.size());
  for (const mem::RecallHit& atom : atoms) out.push_back(atom_json(atom));
  return sql::JsonTree::array(std::move(out));
}

sql::JsonTree edge_json_list(std::span<const mem::EdgeRecord> edges) {
  sql::JsonTree::Array out;
  out.reserve(edges.size());
  for (const mem::EdgeRecord& edge : edges) {
    // Filled in key order like an atom's members, with evidence copied whole or written as null.
    sql::JsonTree::Object members;
    members.reserve(5);
    members.push_back({"dst", json_integer(edge.dst_id)});
    members.push_back({"evidence", edge.evidence ? *edge.evidence : sql::JsonTree::null()});
    members.push_back({"kind", sql::JsonTree::string(std::string(mem::edge_kind_name(edge.kind)))});
    members.push_back({"src", json_integer(edge.src_id)});
    members.push_back({"weight", f32_json(edge.weight)});
    out.push_back(sql::JsonTree::object(std::move(members)));
  }
  return sql::JsonTree::array(std::move(out));
}

sql::JsonTree attestation_json(const mem::AtomAttestation& attestation) {
  // Generic so that one converter serves both the slot and the generation, widening either to 64
  // bits unsigned.
  auto unsigned_json = [](auto value) { return json_unsigned(static_cast<std::uint64_t>(value)); };
  // An initializer list is fine here: its extra copies touch a few numbers and one short word, not
  // an atom's text.
  return sql::JsonTree::object({
      {"atomId", json_integer(attestation.atom_id)},
      {"verdict",
       sql::JsonTree::string(std::string(mem::integrity_verdict_word(attestation.verdict)))},
      {"aadBound", sql::JsonTree::boolean(attestation.aad_bound)},
      {"keySlot", optional_json(attestation.key_slot, unsigned_json)},
      {"keyGen", optional_json(attestation.key_gen, unsigned_json)},
  });
}

}  // namespace keldorn::mcp
