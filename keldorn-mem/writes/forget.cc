#include "keldorn-mem/writes/forget.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atom_delete_statements.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/upkeep_read_scope.h"
#include "keldorn-mem/sealed/segment_key_records.h"

namespace keldorn::mem {

MemoryResult<std::set<std::int64_t>> collect_row_id_set(std::span<const sql::Row> rows,
                                                        CancelFlag flag) {
  std::set<std::int64_t> ids;
  for (const auto& row : rows) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
    ids.insert(id);
  }
  return ids;
}

MemoryResult<void> check_atoms_not_pinned(Database& database, std::span<const AtomKeyRef> refs) {
  std::vector<std::uint64_t> ids;
  ids.reserve(refs.size());
  for (const auto& ref : refs) ids.push_back(static_cast<std::uint64_t>(ref.atom_id));
  if (auto pinned = database.pins().first_pinned_atom(ids)) {
    return std::unexpected(MemoryError::database(StorageError::atom_in_use(*pinned)));
  }
  return {};
}

std::vector<std::int64_t> ref_atom_ids(std::span<const AtomKeyRef> refs) {
  std::vector<std::int64_t> ids;
  ids.reserve(refs.size());
  for (const auto& ref : refs) ids.push_back(ref.atom_id);
  return ids;
}

MemoryResult<std::vector<ErasedSlot>> erase_atom_keys(DatabaseHandle& session,
                                                      std::span<const AtomKeyRef> refs) {
  std::vector<TombstoneRequest> requests;
  requests.reserve(refs.size());
  for (const auto& ref : refs) {
    requests.push_back({.atom_id = static_cast<std::uint64_t>(ref.atom_id),
                        .slot = ref.key_slot,
                        .generation = static_cast<std::uint64_t>(ref.key_generation)});
  }
  auto receipts = session.database().tombstone_batch(session, requests);
  if (!receipts) return std::unexpected(MemoryError::database(std::move(receipts.error())));
  std::vector<ErasedSlot> erased;
  erased.reserve(receipts->size());
  for (const auto& receipt : *receipts) {
    erased.push_back({.atom_id = static_cast<std::int64_t>(receipt.atom_id),
                      .old_generation = receipt.previous_generation,
                      .new_generation = receipt.generation,
                      .slot = receipt.slot});
  }
  return erased;
}

MemoryResult<std::uint64_t> forget_plaintext_atoms(sql::Connection& conn, const Region& region,
                                                   std::span<const std::int64_t> ids,
                                                   AtomIds source) {
  if (auto begin = conn.execute_sql("BEGIN"); !begin) {
    return std::unexpected(from_sql_error(std::move(begin.error())));
  }
  auto deleted =
      delete_atoms_with_dependents(conn, region.region_id, region.atoms_table, ids, source);
  if (!deleted) {
    (void)conn.execute_sql("ROLLBACK");
    return deleted;
  }
  if (auto commit = conn.execute_sql("COMMIT"); !commit) {
    (void)conn.execute_sql("ROLLBACK");
    return std::unexpected(from_sql_error(std::move(commit.error())));
  }
  return deleted;
}

MemoryResult<ForgetOutcome> forget_atoms(MemoryEngine& engine, std::string_view name,
                                         const Region& region, std::span<const std::int64_t> ids,
                                         CancelFlag flag) {
  DatabaseHandle session = engine.lock_session(/*with_write_lock=*/true);
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  if (auto valid = revalidate_region(engine, *conn, region, name); !valid) {
    retire_region_on_not_found(engine, name, region.region_id, valid.error().kind(), session);
    return std::unexpected(std::move(valid.error()));
  }
  ForgetOutcome outcome;
  if (region.encrypted()) {
    ASSIGN_OR_RETURN(auto refs,
                     select_atom_key_slots(*conn, region.region_id, region.atoms_table, ids));
    TRY(check_atoms_not_pinned(engine.database(), refs));
    // The last point at which an encrypted forget can stop: from here the segment, the
    // keys and the rows go to their end.
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    TRY(drop_sealed_ann_segment(session, *conn, region.region_id, region.atoms_table));
    ASSIGN_OR_RETURN(auto erased, erase_atom_keys(session, refs));
    ASSIGN_OR_RETURN(auto rows,
                     delete_atoms_uncancellable(*conn, region.region_id, region.atoms_table,
                                                ref_atom_ids(refs), AtomIds::RegionRows));
    outcome.rows_deleted = rows;
    outcome.erased_slots = std::move(erased);
  } else {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    ASSIGN_OR_RETURN(auto rows, forget_plaintext_atoms(*conn, region, ids));
    outcome.rows_deleted = rows;
  }
  region.sealed_cache->take();
  conn.reset();
  return outcome;
}

MemoryResult<ForgetReport> forget(MemoryEngine& engine, std::string_view region_name,
                                  std::span<const std::int64_t> ids, bool force, CancelFlag flag) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  // Erasure reads rows only to find and remove them, and answers none of their content:
  // its reads go to a budget of their own, so an atom too large for any read, or a
  // region larger than a request's budget, can still be erased.
  UpkeepReadScope upkeep;
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  std::vector<std::int64_t> working(ids.begin(), ids.end());
  ForgetReport report;
  report.encrypted = region.encrypted();
  {
    DatabaseHandle session = engine.lock_session();
    ASSIGN_OR_RETURN(auto conn, engine.open_connection());
    if (auto valid = revalidate_region(engine, *conn, region, name); !valid) {
      retire_region_on_not_found(engine, name, region.region_id, valid.error().kind(), session);
      return std::unexpected(std::move(valid.error()));
    }
    if (!force && !working.empty()) {
      const sql::Value params[] = {sql::Value::integer(region.region_id), id_array(working)};
      auto rows = conn->query(
          fmt::format("SELECT id FROM {} WHERE region_id = $1 AND id = ANY($2) AND immutable = 1",
                      region.atoms_table),
          params);
      if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
      ASSIGN_OR_RETURN(auto immutable, collect_row_id_set(rows->rows, flag));
      if (!immutable.empty()) {
        std::erase_if(working, [&](std::int64_t id) { return immutable.contains(id); });
        report.immutable_skipped.assign(immutable.begin(), immutable.end());
      }
    }
    conn.reset();
  }
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  if (!working.empty()) {
    ASSIGN_OR_RETURN(auto outcome,
                     evict_region_on_result(engine, name, region.region_id,
                                            forget_atoms(engine, name, region, working, flag)));
    report.rows_deleted = outcome.rows_deleted;
    report.erased_slots = std::move(outcome.erased_slots);
  }
  return report;
}

}  // namespace keldorn::mem
