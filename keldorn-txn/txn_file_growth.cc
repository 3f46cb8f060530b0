/*
 * Remembers how long the database file was before a write transaction first grew it, and shortens
 * the file again when that growth is not to stay. Both functions share txn.growth: the grower
 * fills it in, and the cut reads it and clears it.
 */
#include "keldorn-txn/txn_file_growth.h"

#include <algorithm>
#include <mutex>

#include "keldorn-txn/commit_write.h"

namespace keldorn::txn {

StorageResult<std::uint64_t> grow_file_for(WriteTxn& txn, std::span<const DirtyPage> pages,
                                           std::uint64_t known_length) {
  const FileGrower grow = [&txn](io::PageIo& file,
                                 std::uint64_t last_slot_offset) -> StorageResult<void> {
    // A later growth must not note the length again: it would record an already longer file, and
    // the cut would leave that part behind.
    if (!txn.growth.length_before) {
      auto length = file.file_len();
      if (!length) return std::unexpected(std::move(length.error()));
      txn.growth.length_before = *length;
    }
    return ensure_file_capacity(file, last_slot_offset);
  };
  return grow_for_pages(*txn.manager->storage, pages, known_length, grow);
}

void cut_file_growth(WriteTxn& txn) {
  if (!txn.growth.length_before || txn.growth.kept) return;
  TxnManager& m = *txn.manager;
  std::uint64_t length = *txn.growth.length_before;
  {
    // The cached length never exceeds the file's, or a commit would skip a growth.
    std::lock_guard lock(m.lock);
    // With 100 noted and 120 cached, the cut goes to 120.
    length = std::max(length, m.file_length);
  }
  if (!m.storage->set_file_len(length)) return;
  if (static_cast<CommitMode>(m.commit_mode) != CommitMode::Unsynced) {
    (void)m.storage->sync_storage();
  }
  txn.growth = {};
}

}  // namespace keldorn::txn
