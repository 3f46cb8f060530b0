// Engine recovery at open: the encrypted half of the store is brought back into
// agreement with the two key stores. The key stores are trusted and the rows are not:
// an encrypted atom row survives only when its slot is live for exactly that atom at
// exactly that generation and the row lies in a table its region owns now; every other
// row is deleted with its dependents, and every live atom slot that no kept row and no
// valid sealed segment references is tombstoned. A clean store writes nothing.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atoms_tables.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/open/open_repairs.h"
#include "keldorn-mem/open/repair_columns.h"
#include "keldorn-mem/open/segment_recovery.h"
#include "keldorn-mem/records/id_lists.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-sql/types/value_format.h"
#include "keldorn/key_slot_file.h"

namespace keldorn::mem {

namespace {

// The atoms tables a region owns now: its current table and, while a re-embed mark
// names another, that target.
struct OwnedTables {
  std::string current;
  std::optional<std::string> target;
};

// Step 6: the encrypted regions whose region key is live at their recorded slot and
// generation, with the tables they own.
MemoryResult<std::unordered_map<std::int64_t, OwnedTables>> owned_tables(
    sql::Connection& conn, const std::map<SlotOwner, std::uint64_t>& live_region_slots) {
  auto rows = conn.query(
      "SELECT id, embedding_dim, embedding_metric, rsk_slot, rsk_gen, model_id, CAST(metadata AS "
      "TEXT) FROM memory_regions WHERE encrypted = 1",
      {});
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  std::unordered_map<std::int64_t, OwnedTables> owned;
  for (const auto& row : rows->rows) {
    const sql::Value& dim_value = row[1];
    ASSIGN_OR_RETURN(auto dim, expect_integer(dim_value));
    if (static_cast<std::uint64_t>(dim) > 65535) {
      return std::unexpected(MemoryError::text("stored embedding_dim out of range"));
    }
    ASSIGN_OR_RETURN(auto metric_word, expect_text(row[2]));
    ASSIGN_OR_RETURN(auto metric, parse_stored_metric(metric_word));
    ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
    std::optional<std::uint64_t> generation;
    if (!row[4].is_null()) {
      if (row[4].tag() != sql::ValueTag::Integer) {
        return std::unexpected(MemoryError::text(
            fmt::format("expected integer key generation, got {}", sql::value_excerpt(row[4]))));
      }
      if (row[4].as_integer() < 0)
        return std::unexpected(MemoryError::text("key generation out of range"));
      generation = static_cast<std::uint64_t>(row[4].as_integer());
    }
    if (row[3].tag() != sql::ValueTag::Integer) continue;
    const std::int64_t slot = row[3].as_integer();
    if (id < 0 || slot < 0 || slot > kMaxStoredSlot || live_region_slots.empty() || !generation)
      continue;
    auto live =
        live_region_slots.find({static_cast<std::uint32_t>(slot), static_cast<std::uint64_t>(id)});
    if (live == live_region_slots.end() || live->second != *generation) continue;
    OwnedTables tables{atoms_table_name(static_cast<std::uint16_t>(dim), metric, true),
                       std::nullopt};
    ASSIGN_OR_RETURN(auto target, reembed_target_table(id, row[6], row[5],
                                                       {static_cast<std::uint16_t>(dim), metric,
                                                        /*encrypted=*/true}));
    if (target && *target != tables.current) tables.target = std::move(target);
    owned[id] = std::move(tables);
  }
  return owned;
}

struct TableOrphans {
  std::string table;
  std::vector<std::int64_t> ids;
};

// Step 9 for one table: its orphan rows, and the dependents of those orphan ids that
// survive in no other table.
MemoryResult<void> delete_orphan_atoms(sql::Connection& conn, const TableOrphans& orphans,
                                       const std::unordered_set<std::int64_t>& kept_ids) {
  std::vector<std::int64_t> dependents;
  for (std::int64_t id : orphans.ids) {
    if (!kept_ids.contains(id)) dependents.push_back(id);
  }
  const std::string all = join_id_list(orphans.ids);
  const std::string gone = join_id_list(dependents);
  return run_in_transaction(conn, [&]() -> MemoryResult<void> {
    auto run = [&](const std::string& text) -> MemoryResult<void> {
      if (auto done = conn.execute(text, {}); !done) {
        return std::unexpected(from_sql_error(std::move(done.error())));
      }
      return {};
    };
    if (!dependents.empty()) {
      for (const std::string& text :
           {fmt::format("DELETE FROM memory_idempotency WHERE atom_id IN ({})", gone),
            fmt::format("DELETE FROM memory_similarity_policies WHERE src_id IN ({})", gone),
            fmt::format(
                "DELETE FROM memory_similarity_edges WHERE src_id IN ({0}) OR dst_id IN ({0})",
                gone),
            fmt::format("DELETE FROM memory_edges WHERE src_id IN ({0}) OR dst_id IN ({0})",
                        gone)}) {
        TRY(run(text));
      }
    }
    return run(fmt::format("DELETE FROM {} WHERE id IN ({})", orphans.table, all));
  });
}

}  // namespace

MemoryResult<void> recover_engine(MemoryEngine& engine,
                                  const std::vector<EncryptedAtomKeyRows>& key_rows) {
  Database& database = engine.database();
  DatabaseHandle session = engine.lock_session(/*with_write_lock=*/true);

  std::vector<LiveAtomSlot> live_atoms;
  {
    auto stores = database.key_slot_stores().lock_atom_store();
    auto listed = stores.reload_listing_live();
    if (!listed) return std::unexpected(MemoryError::database(std::move(listed.error())));
    live_atoms = std::move(*listed);
  }
  SegmentRecoveryInput segments;
  segments.live_slots.reserve(live_atoms.size());
  for (const auto& slot : live_atoms) {
    segments.live_slots.push_back({{slot.slot, slot.atom_id}, slot.generation});
  }
  // The listing comes in slot order; the lookups below search it.
  auto by_slot = [](const auto& a, const auto& b) { return a.first.first < b.first.first; };
  if (!std::is_sorted(segments.live_slots.begin(), segments.live_slots.end(), by_slot)) {
    std::sort(segments.live_slots.begin(), segments.live_slots.end(), by_slot);
  }
  segments.referenced.assign(segments.live_slots.size(), false);

  ASSIGN_OR_RETURN(auto conn, engine.open_connection());

  // Only a missing file means no live region keys: any other failure to look is the
  // open's failure, never a reason to count every region dead.
  std::map<SlotOwner, std::uint64_t> live_region_slots;
  auto region_file = store_file_exists(database.key_slot_stores().region_store_path());
  if (!region_file) return std::unexpected(MemoryError::database(std::move(region_file.error())));
  if (*region_file) {
    auto listed = database.list_live_region_slots();
    if (!listed) return std::unexpected(MemoryError::database(std::move(listed.error())));
    for (const auto& slot : *listed)
      live_region_slots[{slot.slot, slot.region_id}] = slot.generation;
  }

  ASSIGN_OR_RETURN(auto owned, owned_tables(*conn, live_region_slots));
  for (const auto& [region, tables] : owned)
    segments.current_tables.emplace(region, tables.current);

  std::vector<std::int64_t> kept;
  kept.reserve(live_atoms.size());
  std::vector<TableOrphans> orphans;
  for (const auto& [table, rows] : key_rows) {
    segments.encrypted_tables.insert(table);
    TableOrphans found{table, {}};
    for (const auto& row : rows) {
      ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
      ASSIGN_OR_RETURN(auto region, expect_integer(row[2]));
      bool survives = false;
      if (row[1].tag() == sql::ValueTag::Integer && row[3].tag() == sql::ValueTag::Integer) {
        const std::int64_t slot = row[1].as_integer();
        const std::int64_t generation = row[3].as_integer();
        if (id >= 0 && slot >= 0 && slot <= kMaxStoredSlot && generation >= 0) {
          const SlotOwner owner{static_cast<std::uint32_t>(slot), static_cast<std::uint64_t>(id)};
          auto live = find_live_slot(segments.live_slots, owner);
          auto tables = owned.find(region);
          survives = live &&
                     segments.live_slots[*live].second == static_cast<std::uint64_t>(generation) &&
                     tables != owned.end() &&
                     (tables->second.current == table || tables->second.target == table);
          if (survives) segments.referenced[*live] = true;
        }
      }
      if (survives) {
        kept.push_back(id);
      } else {
        found.ids.push_back(id);
        segments.orphan_regions.insert(region);
      }
    }
    if (!found.ids.empty()) orphans.push_back(std::move(found));
  }

  TRY(recover_sealed_segments(session, *conn, segments));
  // Only orphans ask which ids survive elsewhere: a clean store hashes none.
  if (!orphans.empty()) {
    const std::unordered_set<std::int64_t> kept_ids(kept.begin(), kept.end());
    for (const auto& table : orphans) TRY(delete_orphan_atoms(*conn, table, kept_ids));
  }
  conn.reset();
  return {};
}

}  // namespace keldorn::mem
