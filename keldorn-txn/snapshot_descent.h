// The descent of one point get through a snapshot's tree, whoever holds its pages: the
// caller places each page (holds it, and checks it the first time against the bounds
// it was entered at) and reads overflow values, so that the snapshot itself and a run
// of gets holding its own pages beside it descend alike. A get charges an inline
// value to the budget, reads the flag before and after, and refuses a branch that
// leads back to a page met on the way down.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-buffer/descent_bounds.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/sql_hooks.h"

namespace keldorn::txn {

// The page entered at `bounds`, held and checked in its place.
using PlacePage = FunctionRef<StorageResult<const page::PageBody*>(
    std::uint32_t page_id, const buffer::DescentBounds& bounds)>;
// A value stored in an overflow chain, read whole and checked.
using ReadOverflow = FunctionRef<StorageResult<std::vector<std::uint8_t>>(std::uint32_t first_page,
                                                                          std::uint32_t length)>;

struct DescentReads {
  PlacePage place;
  ReadOverflow overflow;
  ReadBudget* budget = nullptr;
  const buffer::CancelFlag* cancel = nullptr;
};

// The key's value in the opened `table`, starting from `path` when there is one (and
// leaving the pages it went through in it), else from the root. An inline value is a
// view into its placed page, an overflow value is read into `scratch`.
StorageResult<std::optional<std::span<const std::uint8_t>>> descend_get(
    const DescentReads& reads, const CatalogEntry& table, DescentPath* path,
    std::span<const std::uint8_t> key, std::vector<std::uint8_t>& scratch);

// The leaf that holds `key`'s place, through the branches along `path`, without
// placing the leaf; none as ReadTxn::leaf_page_of gives none.
std::optional<std::uint32_t> descend_to_leaf(PlacePage place, const CatalogEntry& table,
                                             DescentPath& path, std::span<const std::uint8_t> key);

// A leaf found that way and the bounds its parent enters it at (views into the pages
// above, which the caller holds).
struct LeafPlace {
  std::uint32_t page_id = 0;
  buffer::DescentBounds bounds;
};
std::optional<LeafPlace> descend_to_leaf_place(PlacePage place, const CatalogEntry& table,
                                               DescentPath& path,
                                               std::span<const std::uint8_t> key);

// descend_get of a key whose leaf is known: the leaf placed at its bounds, as the
// descent to it would place it, and searched, without searching the branches again.
StorageResult<std::optional<std::span<const std::uint8_t>>> leaf_get(
    const DescentReads& reads, const CatalogEntry& table, const LeafPlace& leaf,
    std::span<const std::uint8_t> key, std::vector<std::uint8_t>& scratch);

// The first placing of a held page: its cells brought in and its place checked.
StorageResult<const page::PageBody*> place_held_page(SnapshotPageMap::Entry& held,
                                                     const buffer::DescentBounds& bounds);

}  // namespace keldorn::txn
