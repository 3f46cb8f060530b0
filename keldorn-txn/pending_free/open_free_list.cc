#include "keldorn-txn/pending_free/open_free_list.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace keldorn::txn {

void prepare_free_list_after_open(TxnManager& manager) {
  CommitHandle base;
  {
    std::lock_guard lock(manager.lock);
    if (manager.committed_index) return;
    base = manager.commit;
  }
  if (!base || base->txn_id < 2) return;
  auto loaded = CommittedIndex::load(
      *base, [&](std::uint32_t id) -> StorageResult<std::shared_ptr<const page::PageBody>> {
        return manager.fetch_page(id);
      });
  if (!loaded) return;

  std::lock_guard lock(manager.lock);
  if (manager.committed_index || manager.commit != base) return;
  // The index keeps its applied horizon at zero; the commit's readiness update leaves
  // out the pages found on the free list, so none is handed out twice.
  const std::uint64_t horizon =
      std::min(base->txn_id - 1, manager.readers.oldest().value_or(kNoReader));
  std::vector<PendingFreeRecord> ready;
  for (const PendingFreePage& list_page : loaded->chain()) {
    for (const PendingFreeRecord& r : list_page.records) {
      if (r.txn <= horizon) ready.push_back(r);
    }
  }
  // Newest first on the list, as the readiness update of a commit pushes them.
  std::sort(ready.begin(), ready.end(), [](const PendingFreeRecord& a, const PendingFreeRecord& b) {
    return a.txn != b.txn ? a.txn > b.txn : a.page > b.page;
  });
  std::vector<std::uint32_t> pages;
  pages.reserve(ready.size());
  for (const PendingFreeRecord& r : ready) pages.push_back(r.page);
  if (!pages.empty()) manager.free_list.free_pages(std::move(pages));
  manager.committed_index = std::move(*loaded);
}

}  // namespace keldorn::txn
