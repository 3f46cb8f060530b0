/*
 * Gets a query an ANN index entry when the cache has none it can use, and shares that entry where
 * it may. load_ann_segment takes the persisted segment or a build from the table, then passes the
 * finished entry to publish_ann_entry, which locks the registry, consults ann_entry_admissible and
 * cached_ann_entry, and inserts. Those two take an already locked registry, so that a check and
 * the insertion that follows it happen under one lock.
 */
#include "keldorn-sql/executor/ann_topk/ann_index_cache.h"

#include <fmt/format.h>

#include <cstdio>
#include <limits>

#include "keldorn-sql/executor/ann_topk/build_ann_from_table.h"
#include "keldorn-sql/executor/ann_topk/read_persisted_segment.h"
#include "keldorn-sql/executor/helpers/uncharged_reads.h"

namespace keldorn::sql {

bool ann_entry_admissible(const LockedRegistry& registry, std::string_view table,
                          std::int64_t max_row_id, std::uint64_t built_at) {
  // The two markers count by presence, whatever value they hold.
  if (registry.contains(ann_pending_key(table)) ||
      registry.contains(ann_failed_commit_key(table))) {
    return false;
  }
  return ann_cache_entry_valid(registry, table, max_row_id, built_at);
}

SqlResult<AnnEntryPtr> cached_ann_entry(const LockedRegistry& registry, std::string_view key) {
  auto found = registry.find(key);
  if (!found) return AnnEntryPtr{};
  // The registry holds the object untyped, so the recorded type must match before the static_cast;
  // casting an object of another type would be undefined behaviour.
  const auto* cached = found->type == std::type_index(typeid(AnnCachedIndex))
                           ? static_cast<const AnnCachedIndex*>(found->object.get())
                           : nullptr;
  if (cached == nullptr || cached->index == nullptr) {
    return std::unexpected(
        SqlError::invalid_value(fmt::format("ANN cache type mismatch for {}", key)));
  }
  // The returned pointer shares ownership, so a query goes on using its index after the key is
  // removed or replaced.
  return std::static_pointer_cast<const vector::AnnCacheEntry>(cached->index);
}

std::uint64_t ann_built_at(const txn::ReadTxn& snapshot) {
  return snapshot.overlay() ? std::numeric_limits<std::uint64_t>::max() : snapshot.generation();
}

SqlResult<AnnEntryPtr> publish_ann_entry(DatabaseExtensions* registry, std::string_view key,
                                         std::string_view table, AnnEntryPtr entry,
                                         bool has_overlay) {
  if (has_overlay || registry == nullptr) return entry;
  LockedRegistry locked = registry->lock();
  const auto bound = static_cast<std::int64_t>(entry->index->max_row_id);
  // The lock was not held while the entry was loaded or built, so a marker may have appeared
  // since. A refused entry still goes back to this query and is just not shared.
  if (!ann_entry_admissible(locked, table, bound, entry->built_at)) return entry;
  auto existing = cached_ann_entry(locked, key);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (*existing) {
    const AnnEntryPtr& x = *existing;
    if (vector::same_ann_identity(x->identity, entry->identity) && x->built_at == entry->built_at &&
        ann_entry_admissible(locked, table, static_cast<std::int64_t>(x->index->max_row_id),
                             x->built_at)) {
      return x;
    }
    // With stamp 9 in the cache and 7 in hand, the query uses its own entry and the cache keeps 9.
    // With 7 in the cache and 9 in hand, or equal stamps that failed the test above, control goes
    // on to the insertion.
    if (x->built_at > entry->built_at) return entry;
  }
  locked.insert(std::string(key), std::make_shared<const AnnCachedIndex>(
                                      AnnCachedIndex{entry->built_at, bound, entry}));
  return entry;
}

SqlResult<AnnEntryPtr> load_ann_segment(txn::ReadTxn& snapshot, DatabaseExtensions* registry,
                                        std::string_view key, const TableSchema& table,
                                        const vector::AnnIndexDescriptor& descriptor) {
  const UnchargedReads upkeep(snapshot);
  const std::uint64_t built_at = ann_built_at(snapshot);
  auto persisted = read_persisted_segment(snapshot, table, descriptor, built_at);
  if (!persisted) return std::unexpected(std::move(persisted.error()));
  AnnEntryPtr entry;
  if (persisted->loaded) {
    entry = std::move(persisted->loaded);
  } else {
    if (persisted->refused && persisted->report) {
      fmt::print(stderr,
                 "vizidozir-ive: keldorn-sql: ANN segment for `{}` REFUSED as corrupt ({}); "
                 "rebuilding from scan - investigate before re-persisting\n",
                 table.name, persisted->reason);
    }
    auto built = build_ann_from_table(snapshot, table, descriptor, built_at);
    if (!built) return std::unexpected(std::move(built.error()));
    // Null goes back before publish_ann_entry is reached, which dereferences the entry.
    if (!*built) return AnnEntryPtr{};
    entry = std::move(**built);
  }
  return publish_ann_entry(registry, key, table.name, std::move(entry),
                           snapshot.overlay().has_value());
}

}  // namespace keldorn::sql
