// The single write transaction of a database: every page it has read or written in a
// page map of its own, the working record of every tree it opened, its page
// allocation, the pages it allocated and released, and a state byte that makes a
// transaction that failed half-way refuse all further work.
//
// State byte: 255 live; 0 poisoned by cancellation; 1 poisoned by transaction-id
// exhaustion; 2 failed. A poisoned transaction answers every operation with the kind
// its state records and can only be dropped. Every public table operation starts with
// entry_check and ends its mutations with closing_check.
//
// Pages: a body the transaction created or copied carries page_stamp in its txn_id and
// is changed in place; any other body (committed, shared with the pool and snapshots,
// or kept by a savepoint) is copied first. Nothing reaches the manager's shared state
// before the commit, and nothing reaches the file but the pages a large transaction
// spills (write_txn_spill.h) to ids no commit references; drop_write_txn throws
// everything away and cuts the file back to the length it had (txn_file_growth.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/allocator.h"
#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-buffer/tree_context.h"
#include "keldorn-buffer/tree_types.h"
#include "keldorn-txn/manager.h"
#include "keldorn-txn/merkle.h"
#include "keldorn-txn/page_id_bits.h"
#include "keldorn-txn/read_budget.h"

namespace keldorn::txn {

using buffer::OpenTable;
using buffer::PageMap;

inline constexpr std::uint8_t kTxnLive = 255;
inline constexpr std::uint8_t kTxnCancelled = 0;
inline constexpr std::uint8_t kTxnIdExhaustedState = 1;
inline constexpr std::uint8_t kTxnFailed = 2;

// A deferred foreign-key check queued by the SQL layer for COMMIT; kept, truncated on
// rollback to a savepoint and dropped with the transaction, never read here.
struct PendingFkCheck {
  std::string child_table;
  std::uint32_t foreign_key = 0;  // the key's place among the child's foreign keys
  std::vector<std::vector<std::uint8_t>> key_values;  // encoded key values
};

// Maps keyed by a table's name, probed with a string_view without building a key.
struct TableNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};
template <class T>
using TableNameMap = std::unordered_map<std::string, T, TableNameHash, std::equal_to<>>;

struct TableRoot16 {
  std::uint32_t root = 0;
  std::uint16_t depth = 0;
};

// The transaction's own pages written to the file before its commit: each id with the
// merkle digest the page carries there.
struct SpilledPages {
  std::unordered_map<std::uint32_t, MerkleDigest> digests;
  // The file's length after the last growth a spill made; 0 before any.
  std::uint64_t file_length = 0;
  // Pages the last spill had to leave in the page map.
  std::size_t kept_pages = 0;
};

// How the transaction has grown the file (txn_file_growth.h).
struct FileGrowth {
  // The file's length right before the transaction first grew it; none before that.
  std::optional<std::uint64_t> length_before;
  // Set once the commit starts writing its slot: the growth then stays.
  bool kept = false;
};

// What must be durable outside the file before a commit may make this transaction's
// changes visible (the keys of new sealed values, in a store of their own). The commit
// runs it once its pages and new slot are written and synced, right before the switch
// that puts the new commit in force, so its own flushes run beside the commit's; a
// failure fails the commit and leaves the old one in force.
using BeforeSwitch = std::function<StorageResult<void>()>;

// Pages being written beside the transaction's work (spill_aside.h).
class SpillAside;

struct WriteTxn {
  std::vector<std::uint32_t> freed_pages;
  // The allocator's reuse state, `next_page_id` and `allocated_pages`.
  buffer::AllocatorState alloc;
  std::vector<PendingFkCheck> deferred_fk_checks;
  OpenTable default_tree;
  std::optional<OpenTable> catalog;
  TxnManager* manager = nullptr;
  CommitHandle base_commit;
  PageMap pages;
  TableNameMap<OpenTable> open_tables;
  TableNameMap<TableRoot16> opened_roots;
  std::unordered_map<std::string, std::vector<std::uint8_t>> verified_keys;
  // Pages of the file a point descent has already checked against where it found them.
  PageIdBits placed_pages;
  SpilledPages spilled;
  FileGrowth growth;
  // Set by spill_pages_aside until the commit takes the pages or the transaction ends.
  std::unique_ptr<SpillAside> aside;
  // Run in order by the commit before its switch; the first failure fails it.
  std::vector<BeforeSwitch> before_switch;
  std::uint64_t txn_id = 0;
  std::uint64_t page_stamp = 0;
  buffer::SharedCancelFlag cancel;
  ReadBudgetHandle read_budget;
  std::uint64_t change_count = 0;
  bool finished = false;
  bool catalog_changed = false;
  std::uint8_t state = kTxnLive;

  WriteTxn() = default;
  WriteTxn(WriteTxn&& other) noexcept;
  WriteTxn& operator=(WriteTxn&&) = delete;
  WriteTxn(const WriteTxn&) = delete;
  WriteTxn& operator=(const WriteTxn&) = delete;
  // A transaction nobody ended releases the writer slot as drop_write_txn would.
  ~WriteTxn();

  bool cancelled() const { return buffer::is_cancelled(cancel.get()); }
};

// Takes the single-writer slot and a fresh transaction id, and starts from the commit
// in force. WriteTransactionActive, ReopenRequired or TxnIdExhausted.
StorageResult<WriteTxn> begin_write(TxnManager& manager, buffer::SharedCancelFlag cancel);

// Ends the transaction without commit: releases the writer slot (unless a commit
// already did) and everything it holds. Nothing is written; a file the transaction
// grew is cut back first.
void drop_write_txn(WriteTxn&& txn);

// The poisoned state's answer, or Interrupted when the flag is set.
StorageResult<void> entry_check(const WriteTxn& txn);
// Records a failure of a mutation that had begun changing pages; answers the error.
StorageError poison(WriteTxn& txn, StorageError error);
// After a successful mutation: a set flag poisons with state 0 and answers Interrupted.
StorageResult<void> closing_check(WriteTxn& txn);

// The transaction as the tree code sees it.
class TxnTreeContext final : public buffer::TreeContext {
 public:
  explicit TxnTreeContext(WriteTxn& txn) : txn_(txn) {}
  PageMap& pages() override { return txn_.pages; }
  std::vector<std::uint32_t>& freed_pages() override { return txn_.freed_pages; }
  std::uint64_t page_stamp() const override { return txn_.page_stamp; }
  StorageResult<std::uint32_t> allocate_page() override;
  StorageResult<std::uint32_t> allocate_overflow_page() override;
  StorageResult<void> fetch_page(std::uint32_t page_id) override;
  bool cancelled() const override { return txn_.cancelled(); }

 private:
  WriteTxn& txn_;
};

}  // namespace keldorn::txn
