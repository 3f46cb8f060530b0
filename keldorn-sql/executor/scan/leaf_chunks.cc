/*
 * Lists a table's leaf pages once and lets chunks of them be walked independently. list fixes the
 * pages and the chunk size, walk_chunk turns a chunk number into a page range and hands its
 * entries to a visitor, and the destructor reports the total read. Walks share the page list
 * read-only, an atomic entry count, and a lock around overflow reads. All walks must be over
 * before the object is moved or destroyed.
 */
#include "keldorn-sql/executor/scan/leaf_chunks.h"

#include <algorithm>

#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"
#include "keldorn-page/page.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-txn/page_walk.h"
#include "keldorn-txn/read_budget.h"
#include "keldorn-txn/read_scope.h"

namespace keldorn::sql {
namespace {

std::unexpected<SqlError> storage(StorageError error) {
  return std::unexpected(SqlError::storage(std::move(error)));
}

}  // namespace

// A chunk size of zero is raised to one, because chunk_count divides by it.
LeafChunks::LeafChunks(txn::ReadTxn& snapshot, const buffer::CancelFlag* cancel,
                       std::size_t chunk_pages, std::vector<buffer::PageHandle> leaves)
    : snapshot_(&snapshot),
      cancel_(cancel),
      chunk_pages_(std::max<std::size_t>(chunk_pages, 1)),
      leaves_(std::move(leaves)) {}

// The mutex can't be moved, so the new object starts with its own unlocked one. Taking the count
// with exchange(0) leaves the source nothing to report, so its destructor doesn't tally the same
// entries twice.
LeafChunks::LeafChunks(LeafChunks&& other) noexcept
    : snapshot_(other.snapshot_),
      cancel_(other.cancel_),
      chunk_pages_(other.chunk_pages_),
      leaves_(std::move(other.leaves_)),
      entries_read_(other.entries_read_.exchange(0)) {}

// Uses the snapshot and its manager, so both must still be alive here. Nothing is reported when no
// entry was read, as for a moved-from object.
LeafChunks::~LeafChunks() {
  const std::uint64_t read = entries_read_.load();
  if (read == 0) return;
  txn::tally_read(txn::ReadTally{
      txn::active_read_counters(snapshot_->manager().manager_id, snapshot_->own_counters()),
      &snapshot_->manager().reads_total, read});
}

SqlResult<LeafChunks> LeafChunks::list(txn::ReadTxn& snapshot, std::string_view table,
                                       const buffer::CancelFlag* cancel, std::size_t chunk_pages,
                                       std::size_t max_chunks) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  auto leaves = txn::walk_table_pages(snapshot, table);
  if (!leaves) return storage(leaves.error());
  // Rounds the division up so the limit holds: 10 pages with at most 4 chunks need (10 + 3) / 4 =
  // 3 pages each, giving chunks of 3, 3, 3 and 1. A larger requested size is kept.
  if (max_chunks != 0) {
    chunk_pages = std::max(chunk_pages, (leaves->size() + max_chunks - 1) / max_chunks);
  }
  return LeafChunks(snapshot, cancel, chunk_pages, std::move(*leaves));
}

// With 10 pages in chunks of 3, chunk 3 covers only page 9, because the end is capped at the page
// count. A chunk number past the last walks nothing and succeeds.
SqlResult<void> LeafChunks::walk_chunk(std::size_t chunk, EntryVisitor visitor) const {
  const std::size_t first = chunk * chunk_pages_;
  const std::size_t end = std::min(leaves_.size(), first + chunk_pages_);
  std::uint64_t read = 0;
  // Counted however the walk ends.
  struct Count {
    std::atomic<std::uint64_t>& total;
    std::uint64_t& read;
    // Runs on every return path, errors included. One addition per walk spares the threads a
    // shared atomic write per entry, and relaxed order is enough for a plain sum.
    ~Count() { total.fetch_add(read, std::memory_order_relaxed); }
  } count{entries_read_, read};
  std::vector<std::uint8_t> key_copy;
  for (std::size_t page = first; page < end; ++page) {
    const page::PageBody& leaf = *leaves_[page];
    const std::uint16_t cells = page::cell_count(leaf);
    for (std::uint16_t i = 0; i < cells; ++i) {
      if (buffer::is_cancelled(cancel_) || buffer::is_cancelled(snapshot_->cancel())) {
        return std::unexpected(interrupted_error());
      }
      auto cell = page::leaf_read_cell(leaf, i);
      if (!cell) return storage(cell.error());
      if (cell->val_type == page::ValType::Overflow) {
        key_copy.assign(cell->key.begin(), cell->key.end());
        auto ref = page::decode_overflow_ref(cell->value);
        if (!ref) return storage(ref.error());
        StorageResult<std::vector<std::uint8_t>> value;
        {
          // The snapshot's page map takes the chain's pages: one reader at a time.
          const std::lock_guard<std::mutex> hold(overflow_lock_);
          value = snapshot_->read_overflow_value(ref->first_page, ref->length);
        }
        if (!value) return storage(value.error());
        // Counted before the visitor runs, so the entry on which it stops or fails is included.
        ++read;
        auto go_on = visitor(key_copy, *value);
        if (!go_on) return std::unexpected(std::move(go_on.error()));
        if (!*go_on) return {};
      } else if (cell->val_type == page::ValType::Inline) {
        // The charge comes before the visitor, so an entry the budget refuses is neither visited
        // nor counted.
        if (auto charged = txn::charge_read_budget(snapshot_->read_budget(), cell->value.size());
            !charged) {
          return storage(charged.error());
        }
        ++read;
        auto go_on = visitor(cell->key, cell->value);
        if (!go_on) return std::unexpected(std::move(go_on.error()));
        if (!*go_on) return {};
      }
    }
  }
  return {};
}

}  // namespace keldorn::sql
