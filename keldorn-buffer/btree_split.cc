#include "keldorn-buffer/btree_split.h"

#include <algorithm>

#include "keldorn-base/bytes.h"
#include "keldorn-buffer/btree_cow.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-page/page.h"

namespace keldorn::buffer {
namespace {

using page::PageBody;
using page::USABLE_SPACE;

// The split index among n entries whose prefix sizes are `prefix` (n + 1 values):
// the middle when both halves fit, else the first fitting index above the middle,
// else the largest fitting one below it, else 1. `fits(i)` judges one candidate.
template <typename Fits>
std::size_t choose_split(std::size_t n, std::size_t first, std::size_t last, Fits fits) {
  const std::size_t m = n / 2;
  if (fits(m)) return m;
  std::size_t below = 0;
  bool have_below = false;
  for (std::size_t i = first; i <= last && i < n; ++i) {
    if (!fits(i)) continue;
    if (i >= m) return i;
    below = i;
    have_below = true;
  }
  return have_below ? below : 1;
}

// The prepend split, for keys arriving in descending order at the left-most leaf: every
// old cell moves as they lie to the new right leaf, the left keeps the one new cell.
StorageResult<LeafSplit> prepend_split(TreeContext& ctx, std::uint32_t leaf,
                                       std::span<const std::uint8_t> new_cell) {
  PageMap& pages = ctx.pages();
  auto right = ctx.allocate_page();
  if (!right) return std::unexpected(right.error());
  const PageBody* body = map_page(pages, leaf);
  if (body == nullptr) return std::unexpected(tree_invariant_error("split leaf missing"));
  auto first = page::leaf_read_cell(*body, 0);
  if (!first) return std::unexpected(first.error());
  std::vector<std::uint8_t> separator(first->key.begin(), first->key.end());
  auto moved = std::make_shared<PageBody>(*body);
  page::set_page_id(*moved, *right);
  page::set_txn_id(*moved, ctx.page_stamp());
  auto target = mutable_page(pages, leaf);
  if (!target) return std::unexpected(target.error());
  const std::span<const std::uint8_t> only[] = {new_cell};
  if (auto r = page::rebuild_cells(**target, only); !r) return std::unexpected(r.error());
  pages.insert_or_assign(*right, std::move(moved));
  return LeafSplit{std::move(separator), *right};
}

thread_local const AscendingRun* ascending_run = nullptr;

}  // namespace

AscendingRunScope::AscendingRunScope(const AscendingRun* run) : previous_(ascending_run) {
  ascending_run = run;
}

AscendingRunScope::~AscendingRunScope() {
  ascending_run = previous_;
}

StorageResult<LeafSplit> split_leaf(TreeContext& ctx, std::uint32_t leaf,
                                    std::span<const std::uint8_t> key, page::ValType val_type,
                                    std::span<const std::uint8_t> value, bool append,
                                    bool left_most) {
  PageMap& pages = ctx.pages();
  const std::uint64_t stamp = ctx.page_stamp();
  if (append && key.size() + value.size() + 9 <= USABLE_SPACE) {
    auto right = ctx.allocate_page();
    if (!right) return std::unexpected(right.error());
    auto fresh = new_node_page(*right, page::PageType::Leaf, stamp);
    auto placed = page::insert_cell_at(*fresh, 0, key, val_type, value);
    if (!placed) return std::unexpected(placed.error());
    if (!*placed) return std::unexpected(tree_invariant_error("append split refused its cell"));
    pages.insert_or_assign(*right, std::move(fresh));
    return LeafSplit{std::vector<std::uint8_t>(key.begin(), key.end()), *right};
  }

  const PageBody* body = map_page(pages, leaf);
  if (body == nullptr) return std::unexpected(tree_invariant_error("split leaf missing"));
  auto new_cell = page::encode_leaf_cell(key, val_type, value);
  if (!new_cell) return std::unexpected(new_cell.error());
  const std::size_t old_count = page::cell_count(*body);
  auto position = page::leaf_search(*body, key);
  if (!position) return std::unexpected(position.error());
  if (left_most && !position->found && position->index == 0 && old_count > 0) {
    return prepend_split(ctx, leaf, *new_cell);
  }

  // Views of the cells in their new order; the old ones stay where they lie until the
  // right leaf is built from them and the left one rebuilt in a copy.
  std::vector<std::span<const std::uint8_t>> cells;
  cells.reserve(old_count + 1);
  for (std::size_t i = 0; i < old_count; ++i) {
    if (i == position->index) {
      cells.emplace_back(*new_cell);
      if (position->found) continue;
    }
    auto cell = page::leaf_cell_bytes(*body, i);
    if (!cell) return std::unexpected(cell.error());
    cells.push_back(*cell);
  }
  if (!position->found && position->index >= old_count) cells.emplace_back(*new_cell);

  const std::size_t n = cells.size();
  if (n < 2) return std::unexpected(tree_invariant_error("a split needs two cells"));
  std::vector<std::size_t> prefix(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + cells[i].size();
  auto fits = [&](std::size_t i) {
    return prefix[i] + 2 * i <= USABLE_SPACE &&
           (prefix[n] - prefix[i]) + 2 * (n - i) <= USABLE_SPACE;
  };
  std::size_t s = 0;
  if (ascending_run != nullptr) {
    const std::size_t at = position->index;
    std::span<const std::uint8_t> next_key;
    if (at + 1 < n) {
      next_key = cells[at + 1].subspan(page::LEAF_CELL_HEADER_SIZE,
                                       base::load_le<std::uint16_t>(cells[at + 1].data()));
    }
    const std::size_t after_new = std::min(at + 1, n - 1);
    if (fits(after_new) &&
        2 * ascending_run->bytes_below(next_key, USABLE_SPACE / 2) >= USABLE_SPACE) {
      s = after_new;
    }
  }
  if (s == 0) s = choose_split(n, 1, n - 1, fits);

  // A leaf cell is u16 key length, u32 value length, then the key.
  const std::span<const std::uint8_t> first_right = cells[s];
  const std::size_t sep_len = base::load_le<std::uint16_t>(first_right.data());
  std::vector<std::uint8_t> separator(first_right.begin() + 6, first_right.begin() + 6 + sep_len);

  auto right = ctx.allocate_page();
  if (!right) return std::unexpected(right.error());
  const std::span<const std::span<const std::uint8_t>> all(cells);
  auto fresh = new_node_page(*right, page::PageType::Leaf, stamp);
  if (auto r = page::rebuild_cells(*fresh, all.subspan(s)); !r) return std::unexpected(r.error());
  // Made exclusive only now: a copy replaces the map's handle, and the views read the
  // body they were taken from, which its other holders keep.
  auto target = mutable_page(pages, leaf);
  if (!target) return std::unexpected(target.error());
  if (auto r = page::rebuild_cells(**target, all.first(s)); !r) return std::unexpected(r.error());
  pages.insert_or_assign(*right, std::move(fresh));
  return LeafSplit{std::move(separator), *right};
}

StorageResult<std::uint32_t> propagate_split(TreeContext& ctx, TreePath& path, std::uint32_t left,
                                             std::span<const std::uint8_t> separator,
                                             std::uint32_t right, std::uint16_t& depth,
                                             bool track) {
  PageMap& pages = ctx.pages();
  const std::uint64_t stamp = ctx.page_stamp();
  std::vector<std::uint8_t> sep(separator.begin(), separator.end());
  bool pending = true;
  std::uint32_t child = left;

  for (std::size_t t = path.size(); t-- > 0;) {
    const std::uint64_t k = path[t].child_index;
    auto d = cow_page(ctx, path[t].page);
    if (!d) return std::unexpected(d.error());
    auto body = mutable_page(pages, *d);
    if (!body) return std::unexpected(body.error());
    PageBody& branch = **body;
    if (!pending) {
      if (auto r = page::set_child_at(branch, k, child); !r) return std::unexpected(r.error());
      child = *d;
      if (track) path[t] = {*d, k};
      continue;
    }
    auto inserted = page::insert_separator(branch, k, left, sep, right);
    if (!inserted) return std::unexpected(inserted.error());
    if (*inserted) {
      pending = false;
      child = *d;
      if (track) path[t] = {*d, k + 1};
      continue;
    }

    // The branch is full: split it around a promoted middle entry.
    struct Entry {
      std::uint32_t child;
      std::vector<std::uint8_t> key;
    };
    const std::size_t count = page::cell_count(branch);
    std::vector<Entry> entries;
    entries.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
      auto cell = page::branch_cell_at(branch, i);
      if (!cell) return std::unexpected(cell.error());
      entries.push_back({cell->child, {cell->key.begin(), cell->key.end()}});
    }
    std::uint32_t new_right_child = page::right_child(branch);
    if (k < count) {
      entries[k].child = right;
      entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(k), Entry{left, sep});
    } else {
      entries.push_back({left, sep});
      new_right_child = right;
    }
    const std::size_t n = entries.size();
    std::vector<std::size_t> prefix(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + entries[i].key.size() + 6;
    auto fits = [&](std::size_t h) {
      return prefix[h] + 2 * h <= USABLE_SPACE &&
             (prefix[n] - prefix[h + 1]) + 2 * (n - h - 1) <= USABLE_SPACE;
    };
    const std::size_t h = choose_split(n, 1, n >= 2 ? n - 2 : 0, fits);

    auto s = ctx.allocate_page();
    if (!s) return std::unexpected(s.error());
    std::vector<std::vector<std::uint8_t>> left_cells;
    std::vector<std::vector<std::uint8_t>> right_cells;
    left_cells.reserve(h);
    right_cells.reserve(n - h - 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (i == h) continue;
      auto cell = page::encode_branch_cell(entries[i].child, entries[i].key);
      if (!cell) return std::unexpected(cell.error());
      (i < h ? left_cells : right_cells).push_back(std::move(*cell));
    }
    // The map may have been rehashed by the allocation; look the page up again.
    auto again = mutable_page(pages, *d);
    if (!again) return std::unexpected(again.error());
    if (auto r = page::rebuild_cells(**again, left_cells); !r) return std::unexpected(r.error());
    page::set_right_child(**again, entries[h].child);
    auto fresh = new_node_page(*s, page::PageType::Branch, stamp);
    if (auto r = page::rebuild_cells(*fresh, right_cells); !r) return std::unexpected(r.error());
    page::set_right_child(*fresh, new_right_child);
    const std::uint16_t s_count = page::cell_count(*fresh);
    pages.insert_or_assign(*s, std::move(fresh));
    left = *d;
    sep = std::move(entries[h].key);
    right = *s;
    if (track) path[t] = {*s, s_count};
  }

  if (!pending) return child;
  auto r = ctx.allocate_page();
  if (!r) return std::unexpected(r.error());
  auto root = new_node_page(*r, page::PageType::Branch, stamp);
  auto cell = page::encode_branch_cell(left, sep);
  if (!cell) return std::unexpected(cell.error());
  if (!page::append_cell(*root, *cell)) {
    return std::unexpected(tree_invariant_error("new root refused its cell"));
  }
  page::set_right_child(*root, right);
  pages.insert_or_assign(*r, std::move(root));
  ++depth;
  if (track) path.insert(path.begin(), PathEntry{*r, 1});
  return *r;
}

}  // namespace keldorn::buffer
