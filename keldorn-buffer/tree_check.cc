/*
 * Walks the tree with an explicit stack instead of recursion, each entry carrying a page and the
 * key range its ancestors allow. A branch narrows that range for its children, while a leaf tests
 * its keys against the range and against the last key of the leaf before it. The first fault ends
 * the walk with an error, so the statistics come back only for a tree that passed.
 */
#include "keldorn-buffer/tree_check.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include "keldorn-page/branch_node.h"
#include "keldorn-page/key_order.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/page.h"

namespace keldorn::buffer {
namespace {

using Key = std::vector<std::uint8_t>;

// A page still to visit. An absent bound means unlimited, as on the root and along the outer edges
// of the tree.
struct Pending {
  std::uint32_t page;
  std::uint32_t depth;
  std::optional<Key> low;   // keys must be >= low
  std::optional<Key> high;  // keys must be < high
};

std::unexpected<StorageError> corrupted() {
  return std::unexpected(StorageError::database_corrupted());
}

// The range is half open: with low 10 and high 20, key 10 passes and key 20 fails.
bool in_range(std::span<const std::uint8_t> key, const Pending& p) {
  if (p.low && std::is_lt(page::compare_keys(key, *p.low))) return false;
  if (p.high && !std::is_lt(page::compare_keys(key, *p.high))) return false;
  return true;
}

}  // namespace

StorageResult<TreeStats> check_tree(const PageMap& pages, std::uint32_t root) {
  TreeStats stats;
  std::unordered_set<std::uint32_t> seen;
  // Depth first, children pushed right to left, so leaves come off in key order.
  std::vector<Pending> stack;
  stack.push_back({root, 1, std::nullopt, std::nullopt});
  std::optional<Key> previous;
  while (!stack.empty()) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    // A second visit means a cycle or a shared child; stopping here also guarantees that the loop
    // ends.
    if (!seen.insert(p.page).second) return corrupted();
    auto it = pages.find(p.page);
    if (it == pages.end()) return std::unexpected(StorageError::page_out_of_bounds(p.page));
    const page::PageBody& body = *it->second;
    if (page::page_id(body) != p.page) return corrupted();
    if (auto valid = page::validate_page(body); !valid) return std::unexpected(valid.error());
    const std::uint16_t count = page::cell_count(body);
    if (page::page_type(body) == static_cast<std::uint16_t>(page::PageType::Leaf)) {
      ++stats.leaves;
      stats.max_depth = std::max(stats.max_depth, p.depth);
      // Only a root leaf may be empty, which is how a tree without entries looks.
      if (count == 0 && p.page != root) return corrupted();
      for (std::uint16_t i = 0; i < count; ++i) {
        auto cell = page::leaf_read_cell(body, i);
        if (!cell) return std::unexpected(cell.error());
        if (!in_range(cell->key, p)) return corrupted();
        // `previous` outlives the leaf, so order is also checked across leaf boundaries; an equal
        // key fails too.
        if (previous && !std::is_gt(page::compare_keys(cell->key, *previous))) return corrupted();
        previous.emplace(cell->key.begin(), cell->key.end());
        ++stats.entries;
      }
      continue;
    }
    ++stats.branches;
    std::vector<Pending> children;
    children.reserve(count + 1);
    std::optional<Key> low = p.low;
    for (std::uint16_t i = 0; i < count; ++i) {
      auto cell = page::branch_cell_at(body, i);
      if (!cell) return std::unexpected(cell.error());
      Key key(cell->key.begin(), cell->key.end());
      if (!in_range(key, p)) return corrupted();
      if (low && !std::is_gt(page::compare_keys(key, *low))) {
        if (i > 0 || std::is_lt(page::compare_keys(key, *low))) return corrupted();
      }
      // Separators 10 and 20 under the range [5, 30) give children [5, 10), [10, 20) and, below,
      // [20, 30).
      children.push_back({cell->child, p.depth + 1, low, key});
      low = std::move(key);
    }
    // With no cells, `low` is still the branch's own bound and the right child inherits the whole
    // range.
    children.push_back({page::right_child(body), p.depth + 1, low, p.high});
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back(std::move(*c));
  }
  return stats;
}

}  // namespace keldorn::buffer
