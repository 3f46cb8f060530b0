/*
 * Collects the page ids held by a tree or an overflow chain and appends them to the transaction's
 * freed_pages. Both kinds of release share chain_pages, which follows one chain through the
 * transaction's page map and loads pages as it goes. Ids are gathered in local vectors and
 * appended only once the whole structure has passed its checks, so a broken link found midway
 * leaves freed_pages as it was. The append loops still watch the cancellation flag, and a stop
 * there can leave part of the ids behind, which is the state the poisoning callers cover.
 */
#include "keldorn-txn/write_txn_release.h"

#include <fmt/format.h>

#include <unordered_set>
#include <vector>

#include "keldorn-base/bytes.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-txn/write_txn_pages.h"

namespace keldorn::txn {
namespace {

// The state's answer, or Interrupted for a set flag.
StorageResult<void> still_live(const WriteTxn& txn) {
  return entry_check(txn);
}

// The pages of one chain, in order, each checked to be an overflow page.
StorageResult<std::vector<std::uint32_t>> chain_pages(WriteTxn& txn, std::uint32_t first_page,
                                                      const buffer::CancelFlag* cancel) {
  std::vector<std::uint32_t> chain;
  std::unordered_set<std::uint32_t> seen;
  // Page 0 ends a chain, so a first_page of 0 gives an empty vector. With 12 linking to 15 and 15
  // to 0 the result is {12, 15}; if 15 linked back to 12, the second insert of 12 would fail
  // instead of looping forever.
  for (std::uint32_t p = first_page; p != 0;) {
    if (buffer::is_cancelled(cancel)) return std::unexpected(StorageError::interrupted());
    if (!seen.insert(p).second) {
      return std::unexpected(StorageError::corrupt_overflow_chain(
          fmt::format("cycle or duplicate reference to page {}", p)));
    }
    if (auto loaded = txn_fetch_page(txn, p); !loaded) {
      return std::unexpected(loaded.error());
    }
    const page::PageBody* body = txn_shared_page_ref(txn.pages, p);
    if (body == nullptr) return std::unexpected(StorageError::page_out_of_bounds(p));
    const auto type = page::page_type(*body);
    if (type != static_cast<std::uint16_t>(page::PageType::Overflow)) {
      return std::unexpected(StorageError::invalid_page_type(type, p));
    }
    chain.push_back(p);
    // Overflow pages keep the id of the next page of the chain in the right_child field.
    p = page::right_child(*body);
  }
  return chain;
}

}  // namespace

StorageResult<void> free_overflow_chain(WriteTxn& txn, std::uint32_t first_page,
                                        const buffer::CancelFlag* cancel) {
  auto chain = chain_pages(txn, first_page, cancel);
  if (!chain) return std::unexpected(chain.error());
  for (std::uint32_t p : *chain) {
    // Stopping here leaves the ids pushed so far on freed_pages, so a caller that passes a flag
    // has to treat an interrupted call as a half-done release.
    if (buffer::is_cancelled(cancel)) return std::unexpected(StorageError::interrupted());
    txn.freed_pages.push_back(p);
  }
  return {};
}

StorageResult<void> release_overflow_chain(WriteTxn& txn, std::uint32_t first_page) {
  if (auto r = free_overflow_chain(txn, first_page, txn.cancel.get()); !r) {
    return std::unexpected(poison(txn, r.error()));
  }
  return {};
}

namespace {

StorageResult<void> free_table_pages_unpoisoned(WriteTxn& txn, std::uint32_t root) {
  std::vector<std::uint32_t> tree_pages;
  std::unordered_set<std::uint32_t> tree_set;
  std::vector<std::uint32_t> heads;
  std::vector<std::uint32_t> stack{root};
  while (!stack.empty()) {
    if (auto live = still_live(txn); !live) return live;
    const std::uint32_t id = stack.back();
    stack.pop_back();
    // An id seen twice means a cycle or a child shared by two parents; going on would free that
    // page twice.
    if (!tree_set.insert(id).second) return std::unexpected(StorageError::database_corrupted());
    tree_pages.push_back(id);
    if (auto loaded = txn_fetch_page(txn, id); !loaded) {
      return std::unexpected(loaded.error());
    }
    const page::PageBody& body = *txn.pages.at(id);
    const auto type = page::page_type(body);
    const std::uint16_t count = page::cell_count(body);
    if (type == static_cast<std::uint16_t>(page::PageType::Leaf)) {
      for (std::uint16_t i = 0; i < count; ++i) {
        auto cell = page::leaf_read_cell(body, i);
        if (!cell) return std::unexpected(cell.error());
        if (cell->val_type != page::ValType::Overflow) continue;
        if (cell->value.size() < 4) return std::unexpected(StorageError::database_corrupted());
        // The first four bytes of an overflow cell's value are the little-endian id of the chain's
        // first page: 2A 01 00 00 gives page 298. The chain is followed only after the tree walk,
        // when tree_set is complete.
        heads.push_back(base::load_le<std::uint32_t>(cell->value.data()));
      }
    } else if (type == static_cast<std::uint16_t>(page::PageType::Branch)) {
      // Pushed in reverse so that children come off the stack in slot order.
      const std::uint32_t right = page::right_child(body);
      // With slot children 5 and 8 and right child 11, the pushes are 11, 8, 5 and the pops 5, 8,
      // 11.
      if (right != kNoPage) stack.push_back(right);
      for (std::uint16_t i = count; i-- > 0;) {
        auto cell = page::branch_cell_at(body, i);
        if (!cell) return std::unexpected(cell.error());
        stack.push_back(cell->child);
      }
    } else {
      return std::unexpected(StorageError::invalid_page_type(type, id));
    }
  }

  std::vector<std::uint32_t> overflow_pages;
  std::unordered_set<std::uint32_t> overflow_set;
  for (std::uint32_t head : heads) {
    if (auto live = still_live(txn); !live) return live;
    auto chain = chain_pages(txn, head, txn.cancel.get());
    if (!chain) return std::unexpected(chain.error());
    for (std::uint32_t p : *chain) {
      // chain_pages notices repeats only inside one chain. These two sets extend the check to a
      // chain page that is also a tree page and to a page shared by the chains of two cells.
      if (tree_set.contains(p) || !overflow_set.insert(p).second) {
        return std::unexpected(StorageError::corrupt_overflow_chain(
            fmt::format("page {} is referenced more than once", p)));
      }
      overflow_pages.push_back(p);
    }
  }

  for (const auto* list : {&tree_pages, &overflow_pages}) {
    for (std::uint32_t p : *list) {
      if (txn.cancelled()) return std::unexpected(poison(txn, StorageError::interrupted()));
      txn.freed_pages.push_back(p);
    }
  }
  // Releasing a tree counts as one change, however many pages it had.
  ++txn.change_count;
  if (txn.cancelled()) return std::unexpected(poison(txn, StorageError::interrupted()));
  return {};
}

}  // namespace

StorageResult<void> free_table_pages(WriteTxn& txn, std::uint32_t root) {
  auto freed = free_table_pages_unpoisoned(txn, root);
  // A cancelled release leaves freed_pages half filled: it must never be committed.
  if (!freed && freed.error().kind() == StorageErrorKind::Interrupted) {
    return std::unexpected(poison(txn, freed.error()));
  }
  return freed;
}

}  // namespace keldorn::txn
