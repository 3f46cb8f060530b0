/*
 * Converts edge kinds to stored names and back through one table indexed by the kind's code.
 */
#include "keldorn-mem/records/edge_kind.h"

#include <array>

namespace keldorn::mem {

namespace {

// Entries must stay in EdgeKind's code order, because both directions use the index as the code.
constexpr std::array<std::string_view, kEdgeKindCount> kNames = {
    "causes",     "contradicts",  "refines",    "precedes",
    "supersedes", "derived_from", "depends_on", "similar_to",
};

}  // namespace

std::string_view edge_kind_name(EdgeKind kind) {
  auto code = static_cast<std::size_t>(kind);
  // A code past the table reads as "causes" instead of indexing out of bounds.
  return code < kNames.size() ? kNames[code] : kNames[0];
}

std::optional<EdgeKind> parse_edge_kind(std::string_view name) {
  for (std::size_t code = 0; code < kNames.size(); ++code) {
    if (kNames[code] == name) return static_cast<EdgeKind>(code);
  }
  return std::nullopt;
}

}  // namespace keldorn::mem
