/*
 * Gives statements one way to read trees, whether they run on a snapshot or inside a write
 * transaction. Each method looks at snapshot_ first and falls back to write_, so one of the two
 * must be set. Walks wrap the statement's visitor in a step that the storage layer can call; an
 * error from the visitor is parked in a local variable, the walk is stopped with a bare marker,
 * and the parked error is handed back once the walk returns. Storage errors are wrapped as SQL
 * errors on the way out.
 */
#include "keldorn-sql/executor/helpers/table_reader.h"

#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-txn/read_scope.h"
#include "keldorn-txn/read_txn_many.h"
#include "keldorn-txn/read_txn_scan.h"
#include "keldorn-txn/write_txn_scan.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {
namespace {

std::unexpected<SqlError> storage(StorageError error) {
  return std::unexpected(SqlError::storage(std::move(error)));
}

// Sorts a walk's outcome into success, the visitor's own error or a storage error. The marker that
// stops a walk carries no details, so the real error has to come from own; the plan error covers a
// marker that arrives with own empty.
SqlResult<void> own_or_storage(txn::VisitResult<void> walked, std::optional<SqlError>& own) {
  if (walked) return {};
  if (walked.error().is_visitor_failure()) {
    if (own) return std::unexpected(std::move(*own));
    return std::unexpected(SqlError::plan("entry visit failed (internal error)"));
  }
  return storage(walked.error().storage());
}

// One entry handed to the statement's visitor inside a storage walk: the visitor's own
// failure is kept in `own` and the walk stopped, so own_or_storage returns it as it is.
txn::VisitorAnswer<bool> visit_row_capturing_error(const EntryVisitor& visitor,
                                                   std::span<const std::uint8_t> key,
                                                   std::span<const std::uint8_t> value,
                                                   std::optional<SqlError>& own) {
  auto go_on = visitor(key, value);
  if (!go_on) {
    own = std::move(go_on.error());
    return std::unexpected(txn::VisitorFailed{});
  }
  return *go_on;
}

// Adds what the walk stepped over to the snapshot's read scopes when it ends.
class SnapshotTally {
 public:
  explicit SnapshotTally(txn::ReadTxn& snapshot)
      : tally_{txn::active_read_counters(snapshot.manager().manager_id, snapshot.own_counters()),
               &snapshot.manager().reads_total, 0} {}
  // A copy would report the same count a second time from its own destructor.
  SnapshotTally(const SnapshotTally&) = delete;
  SnapshotTally& operator=(const SnapshotTally&) = delete;
  ~SnapshotTally() { txn::tally_read(std::move(tally_)); }
  void count() { ++tally_.count; }

 private:
  txn::ReadTally tally_;
};

SqlResult<void> walk_snapshot(txn::ReadTxn& snapshot, std::string_view tree,
                              std::span<const std::uint8_t> start_key, EntryVisitor visitor) {
  if (buffer::is_cancelled(snapshot.cancel())) return std::unexpected(interrupted_error());
  // Declared before the scan, so the destructor reports the count on every way out, including a
  // failed or stopped scan. A statement already cancelled returns above and reports nothing.
  SnapshotTally tally(snapshot);
  std::optional<SqlError> own;
  auto step = [&](std::span<const std::uint8_t> key,
                  std::span<const std::uint8_t> value) -> txn::VisitorAnswer<bool> {
    // Counted before the visitor runs, so the entry on which it stops or fails is included.
    tally.count();
    return visit_row_capturing_error(visitor, key, value, own);
  };
  // own is passed by reference, so own_or_storage sees what the step stored during the scan.
  return own_or_storage(txn::snapshot_scan_from(snapshot, tree, start_key, step), own);
}

// Unlike walk_snapshot, this takes the cancellation flag from the caller and keeps no read tally.
SqlResult<void> walk_write(txn::WriteTxn& write, std::string_view tree,
                           std::span<const std::uint8_t> start_key, EntryVisitor visitor,
                           const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  std::optional<SqlError> own;
  auto step = [&](std::span<const std::uint8_t> key,
                  std::span<const std::uint8_t> value) -> txn::VisitorAnswer<bool> {
    return visit_row_capturing_error(visitor, key, value, own);
  };
  return own_or_storage(txn::table_scan_from(write, tree, start_key, step), own);
}

}  // namespace

// Null when reading through a write transaction, so callers must be ready for no budget.
txn::ReadBudget* TableReader::read_budget() const {
  return snapshot_ != nullptr ? snapshot_->read_budget().get() : nullptr;
}

SqlResult<void> TableReader::scan_table_range(std::string_view tree,
                                              std::span<const std::uint8_t> start_key,
                                              EntryVisitor visitor) const {
  if (snapshot_ != nullptr) return walk_snapshot(*snapshot_, tree, start_key, visitor);
  return walk_write(*write_, tree, start_key, visitor, cancel_);
}

SqlResult<std::optional<std::vector<std::uint8_t>>> TableReader::get(
    std::string_view tree, std::span<const std::uint8_t> key) const {
  auto value = snapshot_ != nullptr ? snapshot_->snapshot_get(tree, key)
                                    : txn::table_get(*write_, tree, key);
  if (!value) return storage(value.error());
  return std::move(*value);
}

// The returned span may point into scratch, so finish with it before scratch is reused or
// destroyed; get returns bytes the caller owns instead.
SqlResult<std::optional<std::span<const std::uint8_t>>> TableReader::read(
    std::string_view tree, std::span<const std::uint8_t> key,
    std::vector<std::uint8_t>& scratch) const {
  if (snapshot_ != nullptr) {
    auto value = snapshot_->snapshot_get_view(tree, key, scratch);
    if (!value) return storage(value.error());
    return *value;
  }
  auto value = txn::table_get_view(*write_, tree, key, scratch);
  if (!value) return storage(value.error());
  return *value;
}

SqlResult<void> TableReader::read_many(std::string_view tree,
                                       std::span<const std::span<const std::uint8_t>> keys,
                                       KeyedEntryVisitor visitor) const {
  // Tested before the keys are looked at, so a cancelled statement fails even with an empty key
  // list.
  if (buffer::is_cancelled(cancel_)) return std::unexpected(interrupted_error());
  if (snapshot_ != nullptr) {
    std::optional<SqlError> own;
    auto step =
        [&](std::size_t index,
            std::optional<std::span<const std::uint8_t>> value) -> txn::VisitorAnswer<bool> {
      auto go_on = visitor(index, value);
      // The statement's flag, before the next key as on the write side.
      if (go_on && *go_on && index + 1 < keys.size() && buffer::is_cancelled(cancel_)) {
        // With three keys, a flag set while index 1 is visited interrupts, since 2 < 3; set during
        // index 2 it does not, as no key is left to read and the finished result stands.
        go_on = std::unexpected(interrupted_error());
      }
      if (!go_on) {
        own = std::move(go_on.error());
        return std::unexpected(txn::VisitorFailed{});
      }
      return *go_on;
    };
    return own_or_storage(txn::snapshot_get_many(*snapshot_, tree, keys, step), own);
  }
  // One buffer serves all keys of the loop, so a visitor must not keep the span it is given past
  // its call.
  std::vector<std::uint8_t> scratch;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (buffer::is_cancelled(cancel_)) return std::unexpected(interrupted_error());
    auto value = read(tree, keys[i], scratch);
    if (!value) return std::unexpected(std::move(value.error()));
    auto go_on = visitor(i, *value);
    if (!go_on) return std::unexpected(std::move(go_on.error()));
    // A false answer ends the loop early and still counts as success.
    if (!*go_on) break;
  }
  return {};
}

// Takes the count the storage layer gives for the tree, without visiting entries here.
SqlResult<std::uint64_t> TableReader::entry_count(std::string_view tree) const {
  if (snapshot_ != nullptr) {
    auto entry = snapshot_->open_read_table(tree);
    if (!entry) return storage(entry.error());
    return entry->entry_count;
  }
  auto count = txn::table_entry_count(*write_, tree);
  if (!count) return storage(count.error());
  return *count;
}

}  // namespace keldorn::sql
