/*
 * Decides which sealed segments survive an open and removes the remains of the others. Key rows
 * and tree names are first gathered into one set of region ids, then every region is judged valid
 * or stale, and the tombstones and drops come last, so an error while judging returns before any
 * of them. The claimed set ties the steps together: a slot held by a valid segment is barred to
 * later regions and spared from the tombstones.
 */
#include "keldorn-mem/open/segment_recovery.h"

#include <algorithm>
#include <map>
#include <optional>

#include "keldorn-base/try.h"
#include "keldorn-base/utf8.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/sealed/sealed_segment_names.h"
#include "keldorn-mem/sealed/segment_key_records.h"
#include "keldorn-mem/sealed/segment_tree_state.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn/database.h"

namespace keldorn::mem {

// The search compares slots alone and the owner is checked afterwards, so slot 5 live for owner 7
// is not found for owner 8. The result also indexes the referenced flags.
std::optional<std::size_t> find_live_slot(const LiveSlots& live, const SlotOwner& owner) {
  auto at = std::lower_bound(
      live.begin(), live.end(), owner.first,
      [](const auto& entry, std::uint32_t slot) { return entry.first.first < slot; });
  if (at == live.end() || at->first != owner) return std::nullopt;
  return static_cast<std::size_t>(at - live.begin());
}

MemoryResult<void> recover_sealed_segments(DatabaseHandle& session, sql::Connection& conn,
                                           const SegmentRecoveryInput& input) {
  Database& database = session.database();
  std::set<std::int64_t> segment_regions;

  // An underscore in a LIKE pattern matches any one character, so the key parse below has the
  // final say on which rows count.
  auto keys = conn.query("SELECT key FROM memory_meta WHERE key LIKE 'annseg_%'", {});
  if (!keys) return std::unexpected(from_sql_error(std::move(keys.error())));
  for (const auto& row : keys->rows) {
    ASSIGN_OR_RETURN(auto key, expect_text(row[0]));
    if (auto region = annseg_meta_key_region(key)) segment_regions.insert(*region);
  }

  std::vector<std::pair<std::int64_t, std::string>> segment_trees;
  auto names = txn::list_table_names(database.manager());
  if (!names) return std::unexpected(MemoryError::database(std::move(names.error())));
  for (const std::string& name : *names) {
    if (!base::is_valid_utf8(name)) continue;
    auto parsed = parse_sealed_segment_tree_name(name);
    if (!parsed) continue;
    // A tree without key rows still brings its region in, so that it gets judged and dropped.
    segment_regions.insert(parsed->region_id);
    segment_trees.emplace_back(parsed->region_id, name);
  }

  SlotOwnerSet claimed;
  std::map<std::int64_t, std::string> valid;
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> stale;
  // Regions come in ascending id order, so when two segments name one slot the lower valid id
  // keeps it.
  for (std::int64_t region : segment_regions) {
    std::optional<std::string> expected;
    if (auto current = input.current_tables.find(region);
        current != input.current_tables.end() && input.encrypted_tables.contains(current->second)) {
      expected = sealed_segment_tree_name(region, current->second);
    }
    std::optional<SealedSegmentKey> key;
    // A Message error leaves the key empty and so makes the region stale; an error of another kind
    // ends the recovery.
    if (auto read = read_annseg_key_meta(conn, region); read) {
      key = *read;
    } else if (read.error().kind() != MemoryErrorKind::Message) {
      return std::unexpected(std::move(read.error()));
    }
    bool is_valid = false;
    if (expected && key) {
      const SlotOwner owner{key->slot, static_cast<std::uint64_t>(key->segment_id)};
      auto found = find_live_slot(input.live_slots, owner);
      if (found && !input.referenced[*found] && !claimed.contains(owner) &&
          !input.orphan_regions.contains(region) &&
          input.live_slots[*found].second == static_cast<std::uint64_t>(key->generation)) {
        auto state = sealed_segment_tree_state(database, *expected);
        if (!state) return std::unexpected(MemoryError::database(std::move(state.error())));
        is_valid = *state == SegmentTreeState::Complete;
      }
      // Claiming waits for the tree check, so a region with an incomplete tree does not block a
      // later one.
      if (is_valid) claimed.insert(owner);
    }
    if (is_valid) {
      valid.emplace(region, *expected);
    } else {
      stale.emplace_back(region, expected);
    }
  }

  std::vector<TombstoneRequest> unreferenced;
  for (std::size_t i = 0; i < input.live_slots.size(); ++i) {
    const auto& [owner, generation] = input.live_slots[i];
    if (input.referenced[i] || claimed.contains(owner)) continue;
    unreferenced.push_back(
        {.atom_id = owner.second, .slot = owner.first, .generation = generation});
  }
  if (!unreferenced.empty()) {
    // If the run stops after this, the remaining key rows and trees bring their regions back for
    // judgement at the next open.
    auto erased = database.tombstone_batch(session, unreferenced);
    if (!erased) return std::unexpected(MemoryError::database(std::move(erased.error())));
  }

  for (const auto& [region, expected] : stale) {
    for (const auto& [tree_region, tree] : segment_trees) {
      if (tree_region == region) TRY(drop_segment_tree(database, tree));
    }
    if (expected) TRY(drop_segment_tree(database, *expected));
    // Key rows go after the trees, so a failed drop leaves them in place to name the region again.
    TRY(delete_annseg_key_meta(conn, region));
  }
  for (const auto& [tree_region, tree] : segment_trees) {
    auto kept = valid.find(tree_region);
    if (kept != valid.end() && kept->second != tree) TRY(drop_segment_tree(database, tree));
  }
  return {};
}

}  // namespace keldorn::mem
