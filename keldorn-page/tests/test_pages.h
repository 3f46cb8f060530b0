// Small builders shared by the page tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-page/branch_node.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/page.h"

namespace keldorn::page::testing {

inline std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string str(std::span<const std::uint8_t> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Keys like encoded integer keys: a tag byte and eight big-endian bytes, even numbers
// only, so every odd number falls between two stored keys.
inline std::string numbered_key(std::uint64_t n) {
  std::string key(1, '\x04');
  for (int shift = 56; shift >= 0; shift -= 8) key.push_back(static_cast<char>(n >> shift));
  return key;
}

inline PageBody leaf_with(const std::vector<std::pair<std::string, std::string>>& cells,
                          std::uint32_t id = 7) {
  PageBody page = new_page(id, static_cast<std::uint16_t>(PageType::Leaf), 1);
  for (const auto& [k, v] : cells) {
    auto cell = encode_leaf_cell(bytes(k), ValType::Inline, bytes(v));
    if (!cell || !append_cell(page, *cell)) return PageBody{};
  }
  return page;
}

// Separators with children 100, 101, ... and right_child 999.
inline PageBody branch_with(const std::vector<std::string>& keys, std::uint32_t id = 7) {
  PageBody page = new_page(id, static_cast<std::uint16_t>(PageType::Branch), 1);
  std::uint32_t child = 100;
  for (const auto& k : keys) {
    auto cell = encode_branch_cell(child++, bytes(k));
    if (!cell || !append_cell(page, *cell)) return PageBody{};
  }
  set_right_child(page, 999);
  return page;
}

inline std::vector<std::string> leaf_keys(const PageBody& page) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < cell_count(page); ++i) {
    auto cell = leaf_read_cell(page, i);
    out.push_back(cell ? str(cell->key) : "<error>");
  }
  return out;
}

}  // namespace keldorn::page::testing
