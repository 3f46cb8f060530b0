#include "keldorn-sql/executor/helpers/posting_leaves.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "keldorn-buffer/overflow_chain.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-sql/executor/helpers/parallel_jobs.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-txn/write_txn_ascending.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

// Fewer postings than this are not worth the threads.
constexpr std::size_t kMinBuiltPostings = 2048;
constexpr unsigned kMaxLeafThreads = 4;
// Stretches of postings built into leaves off the tree at a time.
constexpr std::size_t kStretchesPerWave = 8;
// Postings a cursor builds at a time.
constexpr std::size_t kLeafChunk = 2048;
// A leaf cell's slot in the page's slot array.
constexpr std::size_t kSlotBytes = 2;

// The leaves of a stretch of the run's postings, filled in key order; each body is made
// here and handed to the tree as it is.
SqlResult<void> build_leaves(PostingRun::Cursor& cursor, const buffer::CancelFlag* cancel,
                             std::vector<std::shared_ptr<page::PageBody>>& leaves) {
  const auto leaf_type = static_cast<std::uint16_t>(page::PageType::Leaf);
  auto fresh = [&] { return std::make_shared<page::PageBody>(page::new_page(0, leaf_type, 0)); };
  std::shared_ptr<page::PageBody> leaf = fresh();
  while (const std::size_t count = cursor.fill(kLeafChunk)) {
    if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    for (std::size_t i = 0; i < count; ++i) {
      const auto [key, value] = cursor.at(i);
      auto fitted =
          page::insert_cell_at(*leaf, page::cell_count(*leaf), key, page::ValType::Inline, value);
      if (fitted && !*fitted) {
        leaves.push_back(std::move(leaf));
        leaf = fresh();
        fitted = page::insert_cell_at(*leaf, 0, key, page::ValType::Inline, value);
        if (fitted && !*fitted) {
          return std::unexpected(
              SqlError::invalid_value("a posting does not fit an empty leaf (internal error)"));
        }
      }
      if (!fitted) return std::unexpected(SqlError::storage(std::move(fitted.error())));
    }
  }
  if (page::cell_count(*leaf) != 0) leaves.push_back(std::move(leaf));
  return {};
}

// A built leaf's cells put at the tree's end one by one, for an end the leaf cannot join
// whole: the root of an empty tree an earlier transaction wrote (after which the end is
// the transaction's own for the leaves after), or a leaf that deletes emptied. The keys
// are above every key already in the tree, so this is the ascending road of any insert.
SqlResult<void> insert_leaf_cells(txn::WriteTxn& txn, std::string_view tree,
                                  const page::PageBody& leaf) {
  std::vector<page::LeafCell> cells;
  for (std::size_t i = 0; i < page::cell_count(leaf); ++i) {
    auto cell = page::leaf_read_cell(leaf, i);
    if (!cell) return std::unexpected(SqlError::storage(std::move(cell.error())));
    cells.push_back(*cell);
  }
  auto stored = txn::table_insert_ascending(txn, tree, cells.size(),
                                            [&](std::size_t i) -> txn::AscendingEntry {
                                              return {cells[i].key, cells[i].value};
                                            });
  if (!stored) return std::unexpected(SqlError::storage(std::move(stored.error())));
  return {};
}

}  // namespace

SqlResult<bool> store_built_leaves(txn::WriteTxn& txn, std::string_view tree, PostingRun& run,
                                   const buffer::CancelFlag* cancel, std::size_t stretch_bytes,
                                   const std::function<SqlResult<void>()>& after_stretch) {
  const unsigned threads = std::min(pool_threads(), kMaxLeafThreads);
  if (threads < 2 || run.size() < kMinBuiltPostings) return false;
  if (run.widest_key() > txn::kMaxKeySize || run.widest_value() > buffer::INLINE_VALUE_LIMIT) {
    return false;
  }
  const auto terms = run.ordered_terms();
  if (!terms) return false;
  // A wave's stretches, as the places they begin at and then the place the last ends at.
  const auto cut_wave = [&](const PostingRun::Place& from) {
    std::vector<PostingRun::Place> places{from};
    while (places.size() <= kStretchesPerWave && places.back().term < terms->size()) {
      places.push_back(run.stretch_end(*terms, places.back(), page::USABLE_SPACE,
                                       page::LEAF_CELL_OVERHEAD + kSlotBytes, stretch_bytes));
    }
    return places;
  };
  struct Stretch {
    std::vector<std::shared_ptr<page::PageBody>> leaves;
    SqlResult<void> result;
  };
  bool placed_any = false;
  // The next wave is cut while this one's leaves are built.
  for (std::vector<PostingRun::Place> wave = cut_wave({}); wave.size() > 1;) {
    std::vector<Stretch> stretches(wave.size() - 1);
    std::vector<PostingRun::Place> next;
    run_in_parallel(stretches.size() + 1, threads, [&](std::size_t k) {
      if (k == 0) {
        next = cut_wave(wave.back());
        return;
      }
      PostingRun::Cursor cursor(run, *terms, wave[k - 1], wave[k]);
      stretches[k - 1].result = build_leaves(cursor, cancel, stretches[k - 1].leaves);
    });
    for (Stretch& stretch : stretches) {
      if (!stretch.result) return std::unexpected(std::move(stretch.result.error()));
      for (std::shared_ptr<page::PageBody>& leaf : stretch.leaves) {
        auto placed = txn::table_append_built_leaf(txn, tree, leaf);
        if (!placed) return std::unexpected(SqlError::storage(std::move(placed.error())));
        if (!*placed) {
          // A tree holding entries before the run may hold keys among the run's.
          if (!placed_any) {
            auto entries = txn::table_entry_count(txn, tree);
            if (!entries) return std::unexpected(SqlError::storage(std::move(entries.error())));
            if (*entries != 0) return false;
          }
          if (auto ok = insert_leaf_cells(txn, tree, *leaf); !ok) {
            return std::unexpected(std::move(ok.error()));
          }
        }
        placed_any = true;
      }
      stretch.leaves = {};
      if (auto ok = after_stretch(); !ok) return std::unexpected(std::move(ok.error()));
    }
    wave = std::move(next);
  }
  run.clear();
  return true;
}

}  // namespace keldorn::sql
