#include "keldorn-page/node_check.h"

#include <algorithm>
#include <array>

#include "keldorn-base/bytes.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-page/key_order.h"
#include "keldorn-page/layout_walk.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"
#include "keldorn-page/page_corruption.h"

namespace keldorn::page {
namespace {

// Whether key a sorts strictly before key b, as compare_keys orders them, eight bytes
// at a time: the keys of one page mostly share long prefixes, and a library memcmp
// call per pair cost more than the comparison itself.
bool ascends(const std::uint8_t* a, std::size_t a_len, const std::uint8_t* b, std::size_t b_len) {
  const std::size_t common = std::min(a_len, b_len);
  std::size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    const std::uint64_t x = __builtin_bswap64(base::load_le<std::uint64_t>(a + i));
    const std::uint64_t y = __builtin_bswap64(base::load_le<std::uint64_t>(b + i));
    if (x != y) return x < y;
  }
  for (; i < common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return a_len < b_len;
}

// The leaf's own rules for one cell, run by the layout walk once it has placed the
// cell's header, key, val_type byte and value inside the body; the cell is read in
// place rather than through leaf_read_cell, whose checks would repeat that work for
// every cell of every page read. Keys are compared with the previous slot's.
class LeafCellCheck {
 public:
  explicit LeafCellCheck(const PageBody& body) : base_(body.data()) {}

  bool operator()(std::size_t offset, std::size_t /*size*/) {
    const std::size_t key_len = base::load_le<std::uint16_t>(base_ + offset);
    const std::size_t value_len = base::load_le<std::uint32_t>(base_ + offset + 2);
    const std::size_t key_end = offset + LEAF_CELL_HEADER_SIZE + key_len;
    // Cheap enough to keep, so this stays sound on its own.
    if (key_end + 1 + value_len > PAGE_BODY_SIZE) return false;
    const std::uint8_t* key = base_ + offset + LEAF_CELL_HEADER_SIZE;
    const std::uint8_t raw_type = base_[key_end];
    if (raw_type > static_cast<std::uint8_t>(ValType::Absent)) return false;
    if (previous_ != nullptr && !ascends(previous_, previous_len_, key, key_len)) return false;
    previous_ = key;
    previous_len_ = key_len;
    if (raw_type == static_cast<std::uint8_t>(ValType::Overflow)) {
      if (value_len != OVERFLOW_REF_SIZE) return false;
      auto ref = decode_overflow_ref({base_ + key_end + 1, value_len});
      if (!ref || ref->first_page == 0 || ref->first_page == kNoPage ||
          ref->length > MAX_VALUE_SIZE) {
        return false;
      }
    }
    return true;
  }

 private:
  const std::uint8_t* base_;
  const std::uint8_t* previous_ = nullptr;
  std::size_t previous_len_ = 0;
};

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
    if (child == kNoPage || child == self) return corrupted();
  }
  std::sort(all.begin(), all.end());
  if (std::adjacent_find(all.begin(), all.end()) != all.end()) return corrupted();
  return {};
}

}  // namespace

StorageResult<void> validate_node(const PageBody& body) {
  // Leaves are most of what is read, so their cells are checked in the layout walk's
  // one pass; a branch is walked again by its own check.
  if (page_type(body) == static_cast<std::uint16_t>(PageType::Leaf)) {
    return layout::walk_layout(body, LeafCellCheck(body));
  }
  if (auto checked = validate_page(body); !checked) return checked;
  return check_branch(body);
}

}  // namespace keldorn::page
