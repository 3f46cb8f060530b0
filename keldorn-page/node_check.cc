#include "keldorn-page/node_check.h"

#include <algorithm>
#include <array>

#include "keldorn-page/branch_node.h"
#include "keldorn-page/bytes.h"
#include "keldorn-page/key_order.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"

namespace keldorn::page {
namespace {

std::unexpected<StorageError> corrupted() {
  return std::unexpected(StorageError::database_corrupted());
}

// Whether key a sorts strictly before key b, as compare_keys orders them, eight bytes
// at a time: the keys of one page mostly share long prefixes, and a library memcmp
// call per pair cost more than the comparison itself.
bool ascends(const std::uint8_t* a, std::size_t a_len, const std::uint8_t* b, std::size_t b_len) {
  const std::size_t common = std::min(a_len, b_len);
  std::size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    const std::uint64_t x = __builtin_bswap64(load_le<std::uint64_t>(a + i));
    const std::uint64_t y = __builtin_bswap64(load_le<std::uint64_t>(b + i));
    if (x != y) return x < y;
  }
  for (; i < common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return a_len < b_len;
}

// Runs after validate_page, which has placed every cell's header, key, val_type byte
// and value inside the body; the cells are read in place here rather than through
// leaf_read_cell, whose checks would repeat that work for every cell of every page read.
StorageResult<void> check_leaf(const PageBody& body) {
  const std::size_t count = cell_count(body);
  const std::uint8_t* const base = body.data();
  const std::uint8_t* previous = nullptr;
  std::size_t previous_len = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = load_le<std::uint16_t>(base + PAGE_HEADER_SIZE + 2 * i);
    const std::size_t key_len = load_le<std::uint16_t>(base + offset);
    const std::size_t value_len = load_le<std::uint32_t>(base + offset + 2);
    const std::size_t key_end = offset + LEAF_CELL_HEADER_SIZE + key_len;
    // Cheap enough to keep, so this stays sound on its own.
    if (key_end + 1 + value_len > PAGE_BODY_SIZE) return corrupted();
    const std::uint8_t* key = base + offset + LEAF_CELL_HEADER_SIZE;
    const std::uint8_t raw_type = base[key_end];
    if (raw_type > static_cast<std::uint8_t>(ValType::Absent)) return corrupted();
    if (previous != nullptr && !ascends(previous, previous_len, key, key_len)) {
      return corrupted();
    }
    previous = key;
    previous_len = key_len;
    if (raw_type == static_cast<std::uint8_t>(ValType::Overflow)) {
      if (value_len != OVERFLOW_REF_SIZE) return corrupted();
      auto ref = decode_overflow_ref({base + key_end + 1, value_len});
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
