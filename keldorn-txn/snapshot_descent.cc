/*
 * Finds a key's leaf and value in a table's tree, starting from the previous lookup's path where
 * that still covers the key. Each branch search narrows the bounds and names the next child, which
 * is then placed under those bounds. One descent stops at the leaf's page id and bounds, for
 * leaf_get to read later; the other, descend_get, goes on to the value and reports errors. A path
 * holds bare pointers to page bodies and is matched by key bounds alone, so it must be used with
 * the same tree while those bodies live.
 */
#include "keldorn-txn/snapshot_descent.h"

#include "keldorn-page/branch_node.h"
#include "keldorn-page/cell_prefetch.h"
#include "keldorn-page/key_order.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"

namespace keldorn::txn {
namespace {

// The lower bound is inclusive and the upper exclusive: bounds "d" to "m" hold "d" and "k" but not
// "m". An absent bound sets no limit on its side.
bool bounds_hold(const buffer::DescentBounds& bounds, std::span<const std::uint8_t> key) {
  if (bounds.has_lower && std::is_lt(page::compare_keys(key, bounds.lower))) return false;
  return !bounds.has_upper || std::is_lt(page::compare_keys(key, bounds.upper));
}

// Where a get along `path` starts: the deepest page of the last one that holds the key,
// whose child bounds then follow from its own search, as on a descent from the root;
// the search starts at the child the last get took (`hint`).
void resume_along(DescentPath& path, std::span<const std::uint8_t> key, const page::PageBody*& body,
                  buffer::DescentBounds& bounds, std::uint32_t& page_id,
                  std::optional<std::size_t>& hint) {
  // A child's bounds lie within its parent's, so popping from the deep end stops at the deepest
  // page that covers the key. If every level goes, the caller's values for a start at the root
  // stay as they are.
  while (!path.levels.empty() && !bounds_hold(path.levels.back().bounds, key)) {
    path.levels.pop_back();
  }
  if (!path.levels.empty()) {
    body = path.levels.back().body;
    bounds = path.levels.back().bounds;
    page_id = page::page_id(*body);
    hint = path.levels.back().child;
    // The descent loop pushes this level again when it visits the page; left here, it would be on
    // the path twice.
    path.levels.pop_back();
  }
}

// The key's value in its leaf, charged, read from its overflow chain when stored there,
// the flag read after.
StorageResult<std::optional<std::span<const std::uint8_t>>> value_in_leaf(
    const DescentReads& reads, const page::PageBody& leaf, std::span<const std::uint8_t> key,
    std::vector<std::uint8_t>& scratch) {
  using Value = std::optional<std::span<const std::uint8_t>>;
  auto found = page::leaf_search(leaf, key);
  if (!found) return std::unexpected(found.error());
  // Stays empty for a key that is not found, and also for a cell whose type is neither Inline nor
  // Overflow.
  Value result;
  if (found->found) {
    auto cell = page::leaf_read_cell(leaf, found->index);
    if (!cell) return std::unexpected(cell.error());
    if (cell->val_type == page::ValType::Inline) {
      if (auto charged = charge_read_budget(reads.budget, cell->value.size()); !charged) {
        return std::unexpected(charged.error());
      }
      result = cell->value;
    } else if (cell->val_type == page::ValType::Overflow) {
      auto ref = page::decode_overflow_ref(cell->value);
      if (!ref) return std::unexpected(ref.error());
      auto value = reads.overflow(ref->first_page, ref->length);
      if (!value) return std::unexpected(value.error());
      scratch = std::move(*value);
      // This view points into scratch and lasts only until the caller changes it, whereas an
      // inline value is a view into the leaf itself.
      result = std::span<const std::uint8_t>(scratch);
    }
  }
  if (buffer::is_cancelled(reads.cancel)) return std::unexpected(StorageError::interrupted());
  return result;
}

// The branch's step toward `key`, searched outward from the child a resumed descent
// took there last when `hint` holds one, which is used up.
StorageResult<page::BranchStep> branch_step(const page::PageBody& body,
                                            std::span<const std::uint8_t> key,
                                            std::optional<std::size_t>& hint) {
  auto step =
      hint ? page::branch_search_step_near(body, key, *hint) : page::branch_search_step(body, key);
  // The index belongs to this one branch; kept, it would start the search of the next level down
  // at an unrelated child.
  hint.reset();
  return step;
}

}  // namespace

StorageResult<const page::PageBody*> place_held_page(SnapshotPageMap::Entry& held,
                                                     const buffer::DescentBounds& bounds) {
  // The check runs once per entry: after it passes, later calls return the page without looking at
  // their bounds. A failed check leaves placed false, so the next call checks again.
  if (!held.placed) {
    page::prefetch_descent_cells(*held.page);
    if (auto placed = buffer::check_descent_page(*held.page, bounds); !placed) {
      return std::unexpected(placed.error());
    }
    held.placed = true;
  }
  return held.page.get();
}

std::optional<LeafPlace> descend_to_leaf_place(PlacePage place, const CatalogEntry& table,
                                               DescentPath& path,
                                               std::span<const std::uint8_t> key) {
  const page::PageBody* body = nullptr;
  buffer::DescentBounds bounds = buffer::root_bounds(table.root_depth);
  // With a depth below 2 there is no branch level to walk, so the result is none and the path is
  // left untouched.
  if (bounds.depth < 2) return std::nullopt;
  std::uint32_t page_id = table.root_page;
  std::optional<std::size_t> hint;
  resume_along(path, key, body, bounds, page_id, hint);
  // Each step goes one level down, so the recorded depth bounds the walk.
  while (bounds.level < bounds.depth) {
    // On a resumed descent the first body is already in hand, so its page is not placed again.
    if (body == nullptr) {
      auto placed = place(page_id, bounds);
      if (!placed) return std::nullopt;
      body = *placed;
    }
    if (page::page_type(*body) != static_cast<std::uint16_t>(page::PageType::Branch)) {
      return std::nullopt;
    }
    // Pushed before the search so that the child index has a level to go into. When a later step
    // fails, the levels pushed so far stay on the path.
    path.levels.push_back({body, bounds, 0});
    auto step = branch_step(*body, key, hint);
    if (!step) return std::nullopt;
    path.levels.back().child = step->index;
    auto child = page::child_at(*body, step->index);
    if (!child) return std::nullopt;
    bounds = buffer::child_bounds(*step, bounds);
    page_id = *child;
    body = nullptr;
  }
  // The leaf has not been placed or checked at this point, and it is not on the path, which holds
  // only the branches above it.
  return LeafPlace{page_id, bounds};
}

std::optional<std::uint32_t> descend_to_leaf(PlacePage place, const CatalogEntry& table,
                                             DescentPath& path, std::span<const std::uint8_t> key) {
  auto leaf = descend_to_leaf_place(place, table, path, key);
  if (!leaf) return std::nullopt;
  return leaf->page_id;
}

StorageResult<std::optional<std::span<const std::uint8_t>>> descend_get(
    const DescentReads& reads, const CatalogEntry& table, DescentPath* path,
    std::span<const std::uint8_t> key, std::vector<std::uint8_t>& scratch) {
  if (buffer::is_cancelled(reads.cancel)) return std::unexpected(StorageError::interrupted());

  const page::PageBody* body = nullptr;
  buffer::DescentBounds bounds = buffer::root_bounds(table.root_depth);
  std::uint32_t page_id = table.root_page;
  std::optional<std::size_t> hint;
  if (path != nullptr) resume_along(*path, key, body, bounds, page_id, hint);
  // Brent's cycle check, which needs no list of visited pages: each child is compared with one
  // saved page, which moves forward after 1, 2, 4, 8 and so on steps. For pages A to B to C and
  // back to B, saved is A, moves to B after the first step, and the third step's child B equals
  // it, so the tree is reported as corrupted.
  std::uint32_t saved = page_id;
  std::uint64_t power = 1;
  std::uint64_t steps = 0;
  for (;;) {
    if (body == nullptr) {
      auto placed = reads.place(page_id, bounds);
      if (!placed) return std::unexpected(placed.error());
      body = *placed;
    }
    // The leaf goes on the path too, so a following get whose key lies within the same leaf's
    // bounds starts there and searches no branch.
    if (path != nullptr) path->levels.push_back({body, bounds, 0});
    const auto type = page::page_type(*body);
    if (type == static_cast<std::uint16_t>(page::PageType::Branch)) {
      auto step = branch_step(*body, key, hint);
      if (!step) return std::unexpected(step.error());
      if (path != nullptr) path->levels.back().child = step->index;
      auto child = page::child_at(*body, step->index);
      if (!child) return std::unexpected(child.error());
      if (*child == saved) return std::unexpected(StorageError::database_corrupted());
      bounds = buffer::child_bounds(*step, bounds);
      page_id = *child;
      body = nullptr;
      if (++steps == power) {
        saved = page_id;
        // Stops at the maximum, since another doubling would wrap round to 0.
        power = power > UINT64_MAX / 2 ? UINT64_MAX : power * 2;
        steps = 0;
      }
      continue;
    }
    if (type != static_cast<std::uint16_t>(page::PageType::Leaf)) {
      return std::unexpected(StorageError::invalid_page_type(type, page_id));
    }
    break;
  }

  return value_in_leaf(reads, *body, key, scratch);
}

StorageResult<std::optional<std::span<const std::uint8_t>>> leaf_get(
    const DescentReads& reads, const CatalogEntry& table, const LeafPlace& leaf,
    std::span<const std::uint8_t> key, std::vector<std::uint8_t>& scratch) {
  if (buffer::is_cancelled(reads.cancel)) return std::unexpected(StorageError::interrupted());
  // Uses the bounds the descent worked out for this leaf, so the page is placed under the same
  // limits as on a full descent.
  auto placed = reads.place(leaf.page_id, leaf.bounds);
  if (!placed) return std::unexpected(placed.error());
  const auto type = page::page_type(**placed);
  // Not a leaf where the descent ended: the tree is damaged; the descent from the root
  // says how, as a get of the key alone says it.
  if (type != static_cast<std::uint16_t>(page::PageType::Leaf)) {
    return descend_get(reads, table, nullptr, key, scratch);
  }
  return value_in_leaf(reads, **placed, key, scratch);
}

}  // namespace keldorn::txn
