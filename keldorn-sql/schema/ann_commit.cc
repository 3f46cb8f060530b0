/*
 * Commits a write transaction and tells the ANN registry how it ended. The touched tables are
 * taken out of the catalog, entered as pending, and after the commit either published by
 * publish_success or marked failed. A guard covers the case where the commit leaves by an
 * exception. Without touched tables or a registry only the plain commit runs.
 */
#include "keldorn-sql/schema/ann_commit.h"

#include <map>
#include <set>
#include <string>

#include "keldorn-sql/schema/ann_registry.h"
#include "keldorn-txn/commit.h"

namespace keldorn::sql {

namespace {

// The tables of one commit: marked ones count as fully changed, those in floors as appended to
// from the given key on.
struct Touched {
  std::set<std::string> marked;
  std::map<std::string, std::int64_t> floors;

  // A table in both collections is visited twice, so a step must bear repetition. Adding a pending
  // id and marking a failure both do.
  template <class Step>
  void each_table(Step&& step) const {
    for (const std::string& table : marked) step(table);
    for (const auto& [table, floor] : floors) step(table);
  }
};

// Marks every touched table failed unless disarmed: the commit never came back.
class FailedCommitGuard {
 public:
  // Keeps a reference to touched, which must outlive the guard.
  FailedCommitGuard(DatabaseExtensions& registry, const Touched& touched, std::uint64_t txn_id)
      : registry_(registry), touched_(touched), txn_id_(txn_id) {}
  ~FailedCommitGuard() {
    if (!armed_) return;
    auto locked = registry_.lock();
    touched_.each_table([&](const std::string& t) { mark_ann_failed_commit(locked, t, txn_id_); });
  }
  FailedCommitGuard(const FailedCommitGuard&) = delete;
  FailedCommitGuard& operator=(const FailedCommitGuard&) = delete;
  void disarm() { armed_ = false; }

 private:
  DatabaseExtensions& registry_;
  const Touched& touched_;
  std::uint64_t txn_id_;
  bool armed_ = true;
};

// One stale index is enough for false. Entries of another type under the same prefix are skipped,
// as the cast below holds only for AnnCachedIndex.
bool cached_indexes_still_valid(const LockedRegistry& registry, const std::string& table) {
  bool valid = true;
  registry.for_each_prefixed(ann_cache_prefix(table), [&](std::string_view, const auto& found) {
    if (found.type != std::type_index(typeid(AnnCachedIndex))) return;
    const auto* cached = static_cast<const AnnCachedIndex*>(found.object.get());
    valid = valid && ann_cache_entry_valid(registry, table, cached->key_bound, cached->built_at);
  });
  return valid;
}

void publish_success(LockedRegistry& registry, const Touched& touched, std::uint64_t txn_id,
                     std::uint64_t generation) {
  for (const std::string& table : touched.marked) {
    clear_ann_failed_commit(registry, table, txn_id);
    bump_ann_dml_gen(registry, table, generation);
    remove_ann_pending(registry, table, txn_id);
  }
  for (const auto& [table, floor] : touched.floors) {
    // A cleared marker means an earlier commit on this table had failed, so the append counts as a
    // full change and its floor is not recorded.
    if (clear_ann_failed_commit(registry, table, txn_id)) {
      bump_ann_dml_gen(registry, table, generation);
      remove_ann_pending(registry, table, txn_id);
      continue;
    }
    record_ann_append(registry, table, generation, floor);
    // This commit's own pending entry would fail every index; it is over now.
    remove_ann_pending(registry, table, txn_id);
    // Runs after the append is recorded, so the new floor is part of the check. An index bounded
    // at key 100 survives a floor of 101 but not one of 100.
    if (!cached_indexes_still_valid(registry, table)) bump_ann_dml_gen(registry, table, generation);
  }
}

}  // namespace

SqlResult<std::uint64_t> commit_with_ann_bookkeeping(Catalog& catalog, txn::WriteTxn&& txn) {
  Touched touched;
  {
    // Both collections are locked before either is emptied, so a failure on the second leaves the
    // first intact.
    auto marked = catalog.ann_marked_tables.exclusive();
    if (!marked) return std::unexpected(std::move(marked.error()));
    auto floors = catalog.ann_write_counts.exclusive();
    if (!floors) return std::unexpected(std::move(floors.error()));
    touched.marked = std::exchange(**marked, {});
    touched.floors = std::exchange(**floors, {});
  }
  if ((touched.marked.empty() && touched.floors.empty()) || !catalog.extensions) {
    auto generation = txn::commit(std::move(txn));
    if (!generation) return std::unexpected(SqlError::storage(std::move(generation.error())));
    return *generation;
  }
  DatabaseExtensions& registry = *catalog.extensions;
  // Read now because the transaction is moved into the commit below.
  const std::uint64_t txn_id = txn.txn_id;
  {
    auto locked = registry.lock();
    touched.each_table([&](const std::string& t) { add_ann_pending(locked, t, txn_id); });
  }
  FailedCommitGuard guard(registry, touched, txn_id);
  auto generation = txn::commit(std::move(txn));
  // The commit has returned, so from here on its result decides what is published.
  guard.disarm();
  auto locked = registry.lock();
  if (!generation) {
    touched.each_table([&](const std::string& t) { mark_ann_failed_commit(locked, t, txn_id); });
    return std::unexpected(SqlError::storage(std::move(generation.error())));
  }
  publish_success(locked, touched, txn_id, *generation);
  return *generation;
}

}  // namespace keldorn::sql
