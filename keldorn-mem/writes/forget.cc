/*
 * Removes given atoms of a region in two locked phases. forget first checks the region and filters
 * out immutable atoms under the session lock, then releases it and hands the remaining ids to
 * forget_atoms. That method takes the session and write locks, checks the region again because it
 * may have changed between the two phases, and leaves the removal to erase_region_atoms.
 */
#include "keldorn-mem/writes/forget.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/upkeep_read_scope.h"
#include "keldorn-mem/writes/atom_erasure.h"

namespace keldorn::mem {

MemoryResult<std::set<std::int64_t>> collect_row_id_set(std::span<const sql::Row> rows,
                                                        CancelFlag flag) {
  // The set drops duplicates and iterates in ascending order, which gives forget its sorted list
  // of skipped ids.
  std::set<std::int64_t> ids;
  for (const auto& row : rows) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
    ids.insert(id);
  }
  return ids;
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
  auto outcome =
      erase_region_atoms(session, *conn, region, given_atom_ids(ids, AtomIds::Unchecked), flag);
  // The connection is released here, while session still holds the locks.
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
  // A copy, because immutable ids are taken out of it; the rest keep their request order.
  std::vector<std::int64_t> working(ids.begin(), ids.end());
  ForgetReport report;
  report.encrypted = region.encrypted();
  {
    // This block bounds the session lock, which forget_atoms takes again together with the write
    // lock.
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
        // Removes repeated ids too: for 4, 7, 4 with 4 immutable, 7 is left to erase and 4 is
        // reported once.
        std::erase_if(working, [&](std::int64_t id) { return immutable.contains(id); });
        report.immutable_skipped.assign(immutable.begin(), immutable.end());
      }
    }
    conn.reset();
  }
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  // With nothing left to erase, the call succeeds with zero rows deleted and no write lock taken.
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
