// The kinds of the memory graph's edges, codes 0 to 7, and the names stored in the
// kind column of memory_edges. The codes and names are stored, so they never change.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace keldorn::mem {

enum class EdgeKind : std::uint8_t {
  Causes = 0,
  Contradicts = 1,
  Refines = 2,
  Precedes = 3,
  Supersedes = 4,
  DerivedFrom = 5,
  DependsOn = 6,
  SimilarTo = 7,
};

inline constexpr std::size_t kEdgeKindCount = 8;

// "causes", "contradicts", "refines", "precedes", "supersedes", "derived_from",
// "depends_on", "similar_to".
std::string_view edge_kind_name(EdgeKind kind);
// The kind of a stored name, matched byte for byte.
std::optional<EdgeKind> parse_edge_kind(std::string_view name);

}  // namespace keldorn::mem
