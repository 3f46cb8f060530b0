// The ANN entries of the database's shared registry, per table: commits in flight
// ("ann_pending:{}"), the largest transaction id of a failed commit
// ("ann_failed_commit:{}"), the largest commit generation after a full change
// ("ann_dml_gen:{}"), the committed inserts with their key floors
// ("ann_append_history:{}"), and the cached ANN indexes themselves (keys starting
// "ann:{}:"). The table name in every key is ASCII lower-cased, so no caller can miss
// an entry by letter case. Values are replaced, never changed in place; a value of
// another type under one of these keys counts as absent.
//
// The steps below take the registry's lock from the caller, held once for a sequence.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keldorn/database_extensions.h"

namespace keldorn::sql {

inline constexpr std::size_t kAnnAppendHistoryLimit = 256;

struct AnnAppendHistory {
  // Set once entries have been folded out of the ring.
  bool has_floor = false;
  // The smallest key floor among the folded entries.
  std::int64_t floor_min_key = 0;
  // (commit generation, key floor), ascending by generation, one per generation.
  std::vector<std::pair<std::uint64_t, std::int64_t>> entries;
  // The largest commit generation among the folded entries.
  std::uint64_t floor_commit = 0;
};

// What the ANN cache registers under "ann:{}:...": the commit generation the index was
// built at and the largest key it covers; the index object is the cache's own.
struct AnnCachedIndex {
  std::uint64_t built_at = 0;
  std::int64_t key_bound = 0;
  std::shared_ptr<const void> index;
};

std::string ann_pending_key(std::string_view table);
std::string ann_failed_commit_key(std::string_view table);
std::string ann_dml_gen_key(std::string_view table);
std::string ann_append_history_key(std::string_view table);
// The prefix of the table's cached ANN indexes, "ann:{}:".
std::string ann_cache_prefix(std::string_view table);

using LockedRegistry = DatabaseExtensions::Locked;

std::optional<std::uint64_t> read_ann_dml_gen(const LockedRegistry& registry,
                                              std::string_view table);
void add_ann_pending(LockedRegistry& registry, std::string_view table, std::uint64_t txn_id);
void remove_ann_pending(LockedRegistry& registry, std::string_view table, std::uint64_t txn_id);
void evict_cached_ann_indexes(LockedRegistry& registry, std::string_view table);
void bump_ann_dml_gen(LockedRegistry& registry, std::string_view table,
                      std::uint64_t commit_generation);
void mark_ann_failed_commit(LockedRegistry& registry, std::string_view table, std::uint64_t txn_id);
// Removes a marker smaller than `txn_id`; true when it did.
bool clear_ann_failed_commit(LockedRegistry& registry, std::string_view table,
                             std::uint64_t txn_id);
// Records a committed insert with its key floor, folding the oldest entries beyond the
// ring's limit into the floor.
void record_ann_append(LockedRegistry& registry, std::string_view table,
                       std::uint64_t commit_generation, std::int64_t key_floor);

// Whether a cached index of the table built at `built_at` covering keys up to
// `key_bound` may still be used.
bool ann_cache_entry_valid(const LockedRegistry& registry, std::string_view table,
                           std::int64_t key_bound, std::uint64_t built_at);

}  // namespace keldorn::sql
