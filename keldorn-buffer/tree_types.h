// The working record of one B+tree inside the write transaction and the pieces the
// tree code passes around: a root-to-leaf path, the cached paths of the last append and
// the last delete, and the hint of the last point lookup. Paths are vectors, never
// arrays sized by a recorded depth: leaves need not all lie at one depth.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "keldorn-buffer/page_handle.h"

namespace keldorn::buffer {

// The write transaction's pages: every page it has loaded, created or copied.
using PageMap = std::unordered_map<std::uint32_t, PageHandle>;

// One step of a descent: the branch page and the index of the child taken there; an
// index equal to the branch's cell count stands for right_child.
struct PathEntry {
  std::uint32_t page = 0;
  std::uint64_t child_index = 0;

  friend bool operator==(const PathEntry&, const PathEntry&) = default;
};

using TreePath = std::vector<PathEntry>;

// A path from the root to the parent of `leaf`, and that leaf.
struct CachedPath {
  TreePath path;
  std::uint32_t leaf = 0;

  friend bool operator==(const CachedPath&, const CachedPath&) = default;
};

struct LookupHint {
  bool valid = false;
  std::uint32_t leaf = 0;
  std::uint16_t slot = 0;

  friend bool operator==(const LookupHint&, const LookupHint&) = default;
};

// A tree as the write transaction works on it: a named table, the catalog or the
// commit slot's own tree.
struct OpenTable {
  std::optional<CachedPath> append_path;
  std::optional<CachedPath> delete_path;
  std::uint64_t entry_count = 0;
  LookupHint lookup_hint;
  std::uint32_t root = 0;
  std::uint16_t depth = 1;
  // Lookups in a row whose answer lay away from the hint, up to 2.
  std::uint8_t hint_misses = 0;
};

}  // namespace keldorn::buffer
