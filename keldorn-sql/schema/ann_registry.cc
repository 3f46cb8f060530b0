/*
 * Keeps the per-table facts that decide whether a cached ANN index may still be used: pending
 * transactions, a failed-commit marker, the generation of the last full change and a bounded
 * history of appends. Writers change them through the functions here, and ann_cache_entry_valid
 * reads them together. Each function takes an already locked registry. Stored values are const, so
 * an update copies the old value, changes the copy and inserts it again.
 */
#include "keldorn-sql/schema/ann_registry.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

namespace {

using Pending = std::vector<std::uint64_t>;

std::optional<std::uint64_t> stored_u64(const LockedRegistry& registry, std::string_view key) {
  auto value = registry.get<std::uint64_t>(key);
  return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
}

void store_u64(LockedRegistry& registry, std::string key, std::uint64_t value) {
  registry.insert(std::move(key), std::make_shared<const std::uint64_t>(value));
}

}  // namespace

// Lower-casing here and in the other key functions lets differently cased spellings of a table
// name share one entry.
std::string ann_pending_key(std::string_view table) {
  return fmt::format("ann_pending:{}", ascii_lower(table));
}

std::string ann_failed_commit_key(std::string_view table) {
  return fmt::format("ann_failed_commit:{}", ascii_lower(table));
}

std::string ann_dml_gen_key(std::string_view table) {
  return fmt::format("ann_dml_gen:{}", ascii_lower(table));
}

std::string ann_append_history_key(std::string_view table) {
  return fmt::format("ann_append_history:{}", ascii_lower(table));
}

// The closing colon keeps the prefix for table "t" from also matching the entries of "t2".
std::string ann_cache_prefix(std::string_view table) {
  return fmt::format("ann:{}:", ascii_lower(table));
}

std::optional<std::uint64_t> read_ann_dml_gen(const LockedRegistry& registry,
                                              std::string_view table) {
  return stored_u64(registry, ann_dml_gen_key(table));
}

void add_ann_pending(LockedRegistry& registry, std::string_view table, std::uint64_t txn_id) {
  std::string key = ann_pending_key(table);
  auto stored = registry.get<Pending>(key);
  Pending pending = stored ? *stored : Pending{};
  // An id is listed once, so that a table touched in two ways still needs only one removal.
  if (std::find(pending.begin(), pending.end(), txn_id) != pending.end()) return;
  pending.push_back(txn_id);
  registry.insert(std::move(key), std::make_shared<const Pending>(std::move(pending)));
}

void remove_ann_pending(LockedRegistry& registry, std::string_view table, std::uint64_t txn_id) {
  std::string key = ann_pending_key(table);
  auto stored = registry.get<Pending>(key);
  if (!stored) return;
  Pending pending = *stored;
  std::erase(pending, txn_id);
  // The empty list has to go, because ann_cache_entry_valid looks only at whether the entry
  // exists.
  if (pending.empty()) {
    registry.remove(key);
  } else {
    registry.insert(std::move(key), std::make_shared<const Pending>(std::move(pending)));
  }
}

void evict_cached_ann_indexes(LockedRegistry& registry, std::string_view table) {
  registry.remove_prefix(ann_cache_prefix(table));
}

// Evicts the cached indexes and raises the generation, never lowering it: with 12 stored, a commit
// of generation 10 published late leaves 12.
void bump_ann_dml_gen(LockedRegistry& registry, std::string_view table,
                      std::uint64_t commit_generation) {
  evict_cached_ann_indexes(registry, table);
  std::string key = ann_dml_gen_key(table);
  const std::uint64_t stored = stored_u64(registry, key).value_or(0);
  store_u64(registry, std::move(key), std::max(stored, commit_generation));
}

// Keeps the largest failed transaction id, so that one later success has to outrank all failures
// so far. The pending entry can go, as the marker now refuses indexes in its place.
void mark_ann_failed_commit(LockedRegistry& registry, std::string_view table,
                            std::uint64_t txn_id) {
  evict_cached_ann_indexes(registry, table);
  std::string key = ann_failed_commit_key(table);
  const std::uint64_t stored = stored_u64(registry, key).value_or(0);
  store_u64(registry, std::move(key), std::max(stored, txn_id));
  remove_ann_pending(registry, table, txn_id);
}

bool clear_ann_failed_commit(LockedRegistry& registry, std::string_view table,
                             std::uint64_t txn_id) {
  const std::string key = ann_failed_commit_key(table);
  auto stored = stored_u64(registry, key);
  // With 7 stored, transaction 5 leaves the marker and gets false, while transaction 9 removes it
  // and gets true.
  if (!stored || *stored >= txn_id) return false;
  registry.remove(key);
  return true;
}

void record_ann_append(LockedRegistry& registry, std::string_view table,
                       std::uint64_t commit_generation, std::int64_t key_floor) {
  std::string key = ann_append_history_key(table);
  auto stored = registry.get<AnnAppendHistory>(key);
  AnnAppendHistory history = stored ? *stored : AnnAppendHistory{};
  // Finds the place by generation, so entries stay sorted and unique even when commits are
  // recorded out of order. A repeated generation keeps the lower of its two key floors.
  auto at = std::lower_bound(history.entries.begin(), history.entries.end(), commit_generation,
                             [](const auto& entry, std::uint64_t c) { return entry.first < c; });
  if (at != history.entries.end() && at->first == commit_generation) {
    at->second = std::min(at->second, key_floor);
  } else {
    history.entries.insert(at, {commit_generation, key_floor});
  }
  // Beyond the limit the oldest entries are folded into one summary: the highest generation folded
  // and the lowest key. Folding (5, 100) and then (6, 80) gives generation 6 and key 80.
  while (history.entries.size() > kAnnAppendHistoryLimit) {
    // Copied, not referenced, because the erase on the next line destroys the front entry.
    const auto [c, k] = history.entries.front();
    history.entries.erase(history.entries.begin());
    history.floor_commit = std::max(history.floor_commit, c);
    history.floor_min_key = history.has_floor ? std::min(history.floor_min_key, k) : k;
    history.has_floor = true;
  }
  registry.insert(std::move(key), std::make_shared<const AnnAppendHistory>(std::move(history)));
}

// An index is refused while any commit on the table is pending or marked failed, or when a full
// change is newer than built_at. Otherwise only appends that came after it and reach into its keys
// count.
bool ann_cache_entry_valid(const LockedRegistry& registry, std::string_view table,
                           std::int64_t key_bound, std::uint64_t built_at) {
  if (registry.get<Pending>(ann_pending_key(table)) ||
      stored_u64(registry, ann_failed_commit_key(table))) {
    return false;
  }
  if (read_ann_dml_gen(registry, table).value_or(0) > built_at) return false;
  auto history = registry.get<AnnAppendHistory>(ann_append_history_key(table));
  if (!history) return true;
  // The summary may refuse more than its entries would. Folding (4, 50) and (8, 200) gives
  // generation 8 and key 50, so an index built at 5 with bound 100 is refused, though neither
  // entry alone would do so.
  if (built_at < history->floor_commit &&
      (!history->has_floor || key_bound < 0 || key_bound >= history->floor_min_key)) {
    return false;
  }
  for (const auto& [c, k] : history->entries) {
    // A negative key_bound makes every later append count. For an index built at 10 with bound
    // 100, the entry (12, 101) is harmless and (12, 100) refuses it.
    if (built_at < c && (key_bound < 0 || k <= key_bound)) return false;
  }
  return true;
}

}  // namespace keldorn::sql
