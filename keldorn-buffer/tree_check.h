// A full structural check of one tree held in a page map: every page reached exactly
// once (no cycle, no shared subtree), every page a branch or leaf with its node layout
// intact, keys strictly ascending across the whole tree, and every key inside the
// range its separators allow. Used by tests and by consistency checks; it reads only
// pages already in the map.
#pragma once

#include <cstdint>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/tree_types.h"

namespace keldorn::buffer {

struct TreeStats {
  std::uint64_t entries = 0;
  std::uint64_t leaves = 0;
  std::uint64_t branches = 0;
  std::uint32_t max_depth = 0;  // levels down to the deepest leaf
};

StorageResult<TreeStats> check_tree(const PageMap& pages, std::uint32_t root);

}  // namespace keldorn::buffer
