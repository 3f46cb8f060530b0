#include "keldorn-page/node_check.h"

#include <algorithm>
#include <array>

#include "keldorn-page/branch_node.h"
#include "keldorn-page/key_order.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"

namespace keldorn::page {
namespace {

std::unexpected<StorageError> corrupted() {
  return std::unexpected(StorageError::database_corrupted());
}

StorageResult<void> check_leaf(const PageBody& body) {
  const std::size_t count = cell_count(body);
  std::span<const std::uint8_t> previous;
  for (std::size_t i = 0; i < count; ++i) {
    auto cell = leaf_read_cell(body, i);
    if (!cell) return corrupted();
    // leaf_read_cell forgives unknown val_type bytes; a stored page may not have them.
    const std::uint8_t raw_type = *(cell->key.data() + cell->key.size());
    if (raw_type > static_cast<std::uint8_t>(ValType::Absent)) return corrupted();
    if (i > 0 && compare_keys(previous, cell->key) >= 0) return corrupted();
    previous = cell->key;
    if (cell->val_type == ValType::Overflow) {
      if (cell->value.size() != OVERFLOW_REF_SIZE) return corrupted();
      auto ref = decode_overflow_ref(cell->value);
      if (!ref || ref->first_page == 0 || ref->first_page == NO_PAGE ||
          ref->length > MAX_VALUE_SIZE) {
        return corrupted();
      }
    }
  }
  return {};
}

StorageResult<void> check_branch(const PageBody& body) {
  const std::size_t count = cell_count(body);
  const std::uint32_t self = page_id(body);
  std::array<std::uint32_t, MAX_CELLS + 1> children;
  std::span<const std::uint8_t> previous;
  for (std::size_t i = 0; i < count; ++i) {
    auto cell = branch_cell_at(body, i);
    if (!cell) return corrupted();
    if (i > 0 && compare_keys(previous, cell->key) >= 0) return corrupted();
    previous = cell->key;
    children[i] = cell->child;
  }
  children[count] = right_child(body);
  std::span<std::uint32_t> all(children.data(), count + 1);
  for (std::uint32_t child : all) {
    if (child == NO_PAGE || child == self) return corrupted();
  }
  std::sort(all.begin(), all.end());
  if (std::adjacent_find(all.begin(), all.end()) != all.end()) return corrupted();
  return {};
}

}  // namespace

StorageResult<void> validate_node(const PageBody& body) {
  if (auto layout = validate_page(body); !layout) return layout;
  if (page_type(body) == static_cast<std::uint16_t>(PageType::Leaf)) return check_leaf(body);
  return check_branch(body);
}

}  // namespace keldorn::page
