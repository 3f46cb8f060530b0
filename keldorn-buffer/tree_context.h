// What the B+tree and overflow-chain writers need of the write transaction: its page
// map, its list of released pages, the stamp of the pages it creates, page allocation,
// loading a committed page into the map, and the cancellation flag. The transaction
// layer implements it; this layer never sees the transaction itself.
//
// Writable pages: a page whose txn_id equals page_stamp() belongs to the transaction
// and is changed in place (after making its body exclusive); any other page is copied
// to a new id first.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/tree_types.h"

namespace keldorn::buffer {

class TreeContext {
 public:
  virtual ~TreeContext() = default;

  virtual PageMap& pages() = 0;
  virtual std::vector<std::uint32_t>& freed_pages() = 0;
  virtual std::uint64_t page_stamp() const = 0;

  // A page id for a tree page, recorded as allocated by the transaction.
  virtual StorageResult<std::uint32_t> allocate_page() = 0;
  // A page id for an overflow chain: never 0.
  virtual StorageResult<std::uint32_t> allocate_overflow_page() = 0;
  // Makes a committed page present in pages(), loading and checking it when absent.
  virtual StorageResult<void> fetch_page(std::uint32_t page_id) = 0;
  // Whether the transaction's cancellation flag is set.
  virtual bool cancelled() const = 0;
};

}  // namespace keldorn::buffer
