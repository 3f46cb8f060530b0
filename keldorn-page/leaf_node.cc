/*
 * Searches, reads and edits the cells of a leaf page directly in its body bytes. Reads find a cell
 * by its slot and bounds-check it through cell_at before any view of it is handed out. Insertions
 * end in write_cell_at, which relies on insert_cell_at having checked the room first. Replacing a
 * cell with a value of another length is a removal followed by an insertion at the same index, so
 * a full page is reported after the old cell has gone. Views returned from here point into the
 * page and hold only until the page is next changed.
 */
#include "keldorn-page/leaf_node.h"

#include <cstring>

#include "keldorn-base/bytes.h"
#include "keldorn-page/cell_prefetch.h"
#include "keldorn-page/key_order.h"
#include "keldorn-page/page_corruption.h"

namespace keldorn::page {
namespace {

// A cell's place as cell_at has checked it: offset is the start of the cell header from the start
// of the body, and the lengths exclude the header and the val_type byte. It describes the page as
// it was then, so it is stale once cells move.
struct CellAt {
  std::size_t offset;
  std::size_t key_len;
  std::size_t value_len;
};

// Cell i, checked so that its header, key, val_type byte and value lie in the body.
// Every search and every walk of a leaf comes through here, so the cell count and the
// slot are read in place rather than through their out-of-line accessors, and it is
// inlined so a search's probes cost no call and no result object.
[[gnu::always_inline]] inline StorageResult<CellAt> cell_at(const PageBody& page, std::size_t i) {
  if (i >= base::load_le<std::uint16_t>(page.data() + OFF_CELL_COUNT)) return corrupted();
  // A damaged count above MAX_CELLS lets such an index past the check before, so the slot is not
  // read here and slot_offset supplies the error.
  if (i >= MAX_CELLS) return std::unexpected(slot_offset(page, i).error());
  const std::size_t offset = base::load_le<std::uint16_t>(page.data() + PAGE_HEADER_SIZE + 2 * i);
  // The six header bytes must lie in the body before the two lengths are read from them.
  if (offset > PAGE_BODY_SIZE - LEAF_CELL_HEADER_SIZE) return corrupted();
  const std::size_t key_len = base::load_le<std::uint16_t>(page.data() + offset);
  // Held in 64 bits so that a stored length near the 32-bit limit cannot wrap the sum compared
  // with the body size below.
  const std::uint64_t value_len = base::load_le<std::uint32_t>(page.data() + offset + 2);
  const std::size_t key_end = offset + LEAF_CELL_HEADER_SIZE + key_len;
  // The key may end no later than the last byte of the body, which leaves that byte for val_type
  // even when the value is empty.
  if (key_end > PAGE_BODY_SIZE - 1) return corrupted();
  if (key_end + 1 + value_len > PAGE_BODY_SIZE) return corrupted();
  return CellAt{offset, key_len, static_cast<std::size_t>(value_len)};
}

// Does no checking of its own: the cell must come from cell_at on this same page, with no change
// to the page in between.
std::span<const std::uint8_t> key_of(const PageBody& page, const CellAt& c) {
  return {page.data() + c.offset + LEAF_CELL_HEADER_SIZE, c.key_len};
}

[[gnu::always_inline]] inline StorageResult<std::span<const std::uint8_t>> leaf_key_at(
    const PageBody& page, std::size_t i) {
  auto c = cell_at(page, i);
  if (!c) return std::unexpected(std::move(c.error()));
  return key_of(page, *c);
}

// The header fields a cell insertion reads and writes, in place: an insertion is
// a handful of loads and stores, and the out-of-line accessors cost more than it.
std::size_t header_field(const PageBody& page, std::size_t offset) {
  return base::load_le<std::uint16_t>(page.data() + offset);
}
void set_header_field(PageBody& page, std::size_t offset, std::size_t value) {
  base::store_le(page.data() + offset, static_cast<std::uint16_t>(value));
}

// The bytes free for a new cell between the slots and the cell area, with the new cell's own slot
// already taken off. With 3 cells the slots are counted as 4, so a cell area starting 100 bytes
// after the header gives a gap of 92. A start at or before that end gives 0 rather than wrapping.
std::size_t contiguous_gap(const PageBody& page) {
  const std::size_t slots_end = PAGE_HEADER_SIZE + 2 * (header_field(page, OFF_CELL_COUNT) + 1);
  const std::size_t start = header_field(page, OFF_CELL_AREA_START);
  return start > slots_end ? start - slots_end : 0;
}

// Writes the cell below cell_area_start and its slot at i; the caller has checked the
// gap, the free bytes and i <= n.
void write_cell_at(PageBody& page, std::size_t i, std::span<const std::uint8_t> key,
                   ValType val_type, std::span<const std::uint8_t> value, std::size_t size) {
  const std::size_t count = header_field(page, OFF_CELL_COUNT);
  const std::size_t at = header_field(page, OFF_CELL_AREA_START) - size;
  std::uint8_t* cell = page.data() + at;
  base::store_le(cell, static_cast<std::uint16_t>(key.size()));
  base::store_le(cell + 2, static_cast<std::uint32_t>(value.size()));
  if (!key.empty()) std::memcpy(cell + LEAF_CELL_HEADER_SIZE, key.data(), key.size());
  cell[LEAF_CELL_HEADER_SIZE + key.size()] = static_cast<std::uint8_t>(val_type);
  if (!value.empty())
    std::memcpy(cell + LEAF_CELL_OVERHEAD + key.size(), value.data(), value.size());
  set_header_field(page, OFF_CELL_AREA_START, at);

  std::uint8_t* slots = page.data() + PAGE_HEADER_SIZE;
  // Slots from i on move up by one, and the ranges overlap, hence memmove. With 5 cells and i = 2,
  // the 6 bytes of slots 2 to 4 move to slots 3 to 5; an insertion at the end moves nothing.
  if (i < count) std::memmove(slots + 2 * (i + 1), slots + 2 * i, 2 * (count - i));
  base::store_le(slots + 2 * i, static_cast<std::uint16_t>(at));
  set_header_field(page, OFF_CELL_COUNT, count + 1);
  // The slot costs two bytes besides the cell, which keeps the total that walk_layout checks. A
  // 3-byte key with a 10-byte value makes a 20-byte cell and lowers the free bytes by 22.
  set_header_field(page, OFF_FREE_BYTES, header_field(page, OFF_FREE_BYTES) - size - 2);
}

}  // namespace

// Binary search over the half-open range [lo, hi): keys before lo are below the key, and keys from
// hi on are above it. Over 10, 20, 30 a search for 25 probes slot 1, then slot 2, and ends with
// index 2 and found false. An empty page gives index 0. The result is only right while the keys
// ascend strictly.
StorageResult<LeafSearch> leaf_search(const PageBody& page, std::span<const std::uint8_t> key) {
  std::size_t lo = 0;
  std::size_t hi = cell_count(page);
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    prefetch_next_probes(page, lo, mid, hi);
    auto probe = leaf_key_at(page, mid);
    if (!probe) return std::unexpected(std::move(probe.error()));
    const auto order = compare_keys(key, *probe);
    if (order == 0) return LeafSearch{true, static_cast<std::uint16_t>(mid)};
    if (order > 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return LeafSearch{false, static_cast<std::uint16_t>(lo)};
}

StorageResult<LeafCell> leaf_read_cell(const PageBody& page, std::size_t i) {
  auto c = cell_at(page, i);
  if (!c) return std::unexpected(std::move(c.error()));
  const std::uint8_t* type_byte = page.data() + c->offset + LEAF_CELL_HEADER_SIZE + c->key_len;
  const ValType val_type = *type_byte <= 2 ? static_cast<ValType>(*type_byte) : ValType::Inline;
  return LeafCell{key_of(page, *c), val_type, {type_byte + 1, c->value_len}};
}

StorageResult<bool> insert_cell_at(PageBody& page, std::size_t i, std::span<const std::uint8_t> key,
                                   ValType val_type, std::span<const std::uint8_t> value) {
  // Callers may pass views of this very page (a key read from a cell being replaced);
  // compaction would move those bytes, so such inputs are copied first.
  if (overlaps_body(page, key) || overlaps_body(page, value)) {
    const std::vector<std::uint8_t> key_copy(key.begin(), key.end());
    const std::vector<std::uint8_t> value_copy(value.begin(), value.end());
    // Both inputs now lie outside the page, so this second call passes the overlap test and goes
    // no deeper.
    return insert_cell_at(page, i, key_copy, val_type, value_copy);
  }
  const std::size_t count = header_field(page, OFF_CELL_COUNT);
  // These bounds keep the later arithmetic sound: i <= count stops the slot move's length from
  // wrapping, and the cell area start must lie within the body because the cell is written just
  // below it.
  if (i > count || count >= MAX_CELLS || header_field(page, OFF_CELL_AREA_START) > PAGE_BODY_SIZE) {
    return corrupted();
  }
  // Sizes that cannot be encoded exceed any page, so they end in "full" below before
  // anything is written.
  const std::size_t size = LEAF_CELL_OVERHEAD + key.size() + value.size();
  if (contiguous_gap(page) >= size) {
    // A gap that holds the cell and its slot cannot exceed the free bytes, so a smaller count
    // means a damaged header. Going on would also wrap the counter when it is lowered.
    if (header_field(page, OFF_FREE_BYTES) < size + 2) return corrupted();
    write_cell_at(page, i, key, val_type, value, size);
    return true;
  }
  // Too few free bytes in total means compaction cannot help, so the page is left untouched. A
  // 20-byte cell needs 22: with 21 free the answer is false, while with 40 free and a gap of 12
  // the cells are compacted.
  if (header_field(page, OFF_FREE_BYTES) < size + 2) return false;
  if (auto compacted = compact_cells(page); !compacted) {
    return std::unexpected(std::move(compacted.error()));
  }
  if (contiguous_gap(page) < size) return false;
  write_cell_at(page, i, key, val_type, value, size);
  return true;
}

// Compares the key with just the two neighbours of the hinted slot, which is enough on a page
// already in order. With keys 10 and 20, inserting 15 at hint 1 goes straight in, while hint 2
// fails against 20 and falls back to the search. An equal neighbour fails the strict comparison
// too, so leaf_put replaces it.
StorageResult<bool> insert_ordered_at(PageBody& page, std::size_t hint,
                                      std::span<const std::uint8_t> key, ValType val_type,
                                      std::span<const std::uint8_t> value) {
  const std::size_t count = cell_count(page);
  if (hint <= count) {
    bool fits = true;
    if (hint > 0) {
      auto left = leaf_key_at(page, hint - 1);
      if (!left) return std::unexpected(std::move(left.error()));
      fits = compare_keys(*left, key) < 0;
    }
    if (fits && hint < count) {
      auto right = leaf_key_at(page, hint);
      if (!right) return std::unexpected(std::move(right.error()));
      fits = compare_keys(key, *right) < 0;
    }
    if (fits) return insert_cell_at(page, hint, key, val_type, value);
  }
  return leaf_put(page, key, val_type, value);
}

StorageResult<bool> leaf_put(PageBody& page, std::span<const std::uint8_t> key, ValType val_type,
                             std::span<const std::uint8_t> value) {
  auto pos = leaf_search(page, key);
  if (!pos) return std::unexpected(std::move(pos.error()));
  if (pos->found) {
    if (auto removed = delete_cell_at(page, pos->index); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
  }
  // Removing the old cell brings its successors down one slot, so the index found by the search is
  // still where the key belongs.
  return insert_cell_at(page, pos->index, key, val_type, value);
}

// The key is written only when the value length changes; otherwise the stored key bytes stay.
// Neither path compares it with the neighbours, so the caller must pass a key that keeps the order
// at i.
StorageResult<bool> update_cell(PageBody& page, std::size_t i, std::span<const std::uint8_t> key,
                                ValType val_type, std::span<const std::uint8_t> value) {
  auto c = cell_at(page, i);
  if (!c) return std::unexpected(std::move(c.error()));
  if (c->value_len == value.size()) return replace_value_in_place(page, i, val_type, value);
  if (auto removed = delete_cell_at(page, i); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  return insert_cell_at(page, i, key, val_type, value);
}

StorageResult<bool> replace_value_in_place(PageBody& page, std::size_t i, ValType val_type,
                                           std::span<const std::uint8_t> value) {
  auto c = cell_at(page, i);
  if (!c) return std::unexpected(std::move(c.error()));
  if (c->value_len != value.size()) return false;
  std::uint8_t* type_byte = page.data() + c->offset + LEAF_CELL_HEADER_SIZE + c->key_len;
  *type_byte = static_cast<std::uint8_t>(val_type);
  // memmove, because the value may be a view into this page that overlaps the bytes being written.
  if (!value.empty()) std::memmove(type_byte + 1, value.data(), value.size());
  return true;
}

StorageResult<void> delete_at(PageBody& page, std::size_t i) {
  if (i >= cell_count(page)) {
    return std::unexpected(StorageError::internal("delete_at: index out of bounds"));
  }
  // The whole cell is checked before the removal starts, so a damaged one is reported with the
  // page unchanged.
  if (auto c = cell_at(page, i); !c) return std::unexpected(std::move(c.error()));
  return delete_cell_at(page, i);
}

StorageResult<std::vector<std::uint8_t>> encode_leaf_cell(std::span<const std::uint8_t> key,
                                                          ValType val_type,
                                                          std::span<const std::uint8_t> value) {
  // A cell and its slot must fit an empty page.
  constexpr std::size_t max_cell = USABLE_SPACE - 2;
  // Checking the key alone first keeps the subtraction in the value's error from wrapping. With a
  // 10-byte key the largest value allowed is max_cell - 17.
  if (LEAF_CELL_OVERHEAD + key.size() > max_cell) {
    return std::unexpected(StorageError::key_too_large(key.size(), max_cell - LEAF_CELL_OVERHEAD));
  }
  if (LEAF_CELL_OVERHEAD + key.size() + value.size() > max_cell) {
    return std::unexpected(
        StorageError::value_too_large(value.size(), max_cell - LEAF_CELL_OVERHEAD - key.size()));
  }
  std::vector<std::uint8_t> cell(LEAF_CELL_OVERHEAD + key.size() + value.size());
  base::store_le(cell.data(), static_cast<std::uint16_t>(key.size()));
  base::store_le(cell.data() + 2, static_cast<std::uint32_t>(value.size()));
  if (!key.empty()) std::memcpy(cell.data() + LEAF_CELL_HEADER_SIZE, key.data(), key.size());
  cell[LEAF_CELL_HEADER_SIZE + key.size()] = static_cast<std::uint8_t>(val_type);
  if (!value.empty()) {
    std::memcpy(cell.data() + LEAF_CELL_OVERHEAD + key.size(), value.data(), value.size());
  }
  return cell;
}

// The bytes are owned by the result, so they outlive later changes to the page, unlike the view
// from leaf_cell_bytes.
StorageResult<std::vector<std::uint8_t>> copy_leaf_cell(const PageBody& page, std::size_t i) {
  auto c = cell_at(page, i);
  if (!c) return std::unexpected(std::move(c.error()));
  const std::uint8_t* begin = page.data() + c->offset;
  return std::vector<std::uint8_t>(begin, begin + LEAF_CELL_OVERHEAD + c->key_len + c->value_len);
}

StorageResult<std::span<const std::uint8_t>> leaf_cell_bytes(const PageBody& page, std::size_t i) {
  auto c = cell_at(page, i);
  if (!c) return std::unexpected(std::move(c.error()));
  return std::span<const std::uint8_t>(page.data() + c->offset,
                                       LEAF_CELL_OVERHEAD + c->key_len + c->value_len);
}

}  // namespace keldorn::page
