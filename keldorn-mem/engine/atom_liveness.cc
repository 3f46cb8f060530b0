/*
 * Decides which atom rows are live, with a null atom_keys_ as the switch: the check then adds no
 * columns and passes each row it is given. Otherwise the append methods put the key columns into a
 * caller's SELECT, and row_live or rows_live turns their values into key references for the atom
 * key store. live_atoms_among joins both halves in one query, and select_live_atom_keys turns its
 * answer into success or an error.
 */
#include "keldorn-mem/engine/atom_liveness.h"

#include <fmt/format.h>

#include <unordered_set>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

void AtomLiveness::append_key_columns(std::string& text, std::string_view alias) const {
  // For alias "s." the sealed form appends ", s.key_slot, s.key_gen"; the checks depend on this
  // order, slot before generation.
  if (atom_keys_ == nullptr) return;
  text.append(", ").append(alias).append("key_slot, ").append(alias).append("key_gen");
}

void AtomLiveness::append_checked_atom(std::string& text, std::string_view alias) const {
  if (atom_keys_ == nullptr) return;
  text.append(", ").append(alias).append("id");
  append_key_columns(text, alias);
}

MemoryResult<bool> AtomLiveness::row_live(std::int64_t atom_id,
                                          std::span<const sql::Value> keys) const {
  if (atom_keys_ == nullptr) return true;
  // Both key values are indexed below, so a shorter span is reported as an internal storage error.
  if (keys.size() < 2) {
    return std::unexpected(MemoryError::database(
        StorageError::internal("an atom row holds the key columns its check reads")));
  }
  // The flag form, as rows_live asks: no wrapped key is handed out for a yes or no.
  ASSIGN_OR_RETURN(auto ref, atom_key_from_columns(atom_id, keys[0], keys[1]));
  ASSIGN_OR_RETURN(auto holds, load_atom_keys(*atom_keys_, {&ref, 1}));
  return holds.front();
}

MemoryResult<std::vector<bool>> AtomLiveness::rows_live(std::span<const sql::Row> rows,
                                                        std::size_t id_col,
                                                        std::size_t key_col) const {
  if (atom_keys_ == nullptr) return std::vector<bool>(rows.size(), true);
  return check_row_atom_keys(*atom_keys_, rows, id_col, key_col, key_col + 1);
}

MemoryResult<std::vector<bool>> AtomLiveness::rows_live(std::span<const sql::Row> rows,
                                                        std::span<const std::size_t> id_cols,
                                                        CancelFlag flag) const {
  if (atom_keys_ == nullptr) return std::vector<bool>(rows.size(), true);
  std::vector<AtomKeyRef> refs;
  refs.reserve(id_cols.size() * rows.size());
  for (const sql::Row& row : rows) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    for (std::size_t at : id_cols) {
      // An id in column 4 has its key columns in 5 and 6, so the row needs at least 7 values.
      if (row.size() < at + 3) {
        return std::unexpected(MemoryError::database(
            StorageError::internal("an atom row holds the key columns its check reads")));
      }
      ASSIGN_OR_RETURN(auto id, expect_integer(row[at]));
      ASSIGN_OR_RETURN(auto ref, atom_key_from_columns(id, row[at + 1], row[at + 2]));
      refs.push_back(ref);
    }
  }
  ASSIGN_OR_RETURN(auto holds, load_atom_keys(*atom_keys_, refs));
  std::vector<bool> live(rows.size(), true);
  for (std::size_t i = 0; i < holds.size(); ++i) {
    // The refs were pushed row by row, so integer division leads back to the row: with two id
    // columns, a false answer at index 3 marks row 1 as not live.
    if (!holds[i]) live[i / id_cols.size()] = false;
  }
  return live;
}

MemoryResult<std::vector<std::int64_t>> AtomLiveness::live_atoms_among(
    sql::Connection& conn, std::string_view atoms_table, std::int64_t region_id,
    std::span<const std::int64_t> ids, std::int64_t now) const {
  std::vector<std::int64_t> live;
  // An empty list returns before a statement with an empty IN list is built.
  if (ids.empty()) return live;
  std::string text = "SELECT id";
  append_key_columns(text);
  // The expiry test is strict: with now at 1000, an atom expiring at 1000 is left out and one at
  // 1001 stays; a null expiry never runs out.
  text.append(fmt::format(
      " FROM {} WHERE region_id = $1 AND id IN ({}) AND (expires_at IS NULL OR expires_at > $2)",
      atoms_table, join_id_list(ids)));
  const sql::Value params[] = {sql::Value::integer(region_id), sql::Value::timestamp(now)};
  auto rows = conn.query(text, params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  // The id is column 0 of this SELECT and the key columns follow it, which is the layout this
  // overload assumes.
  ASSIGN_OR_RETURN(auto flags, rows_live(rows->rows, 0));
  live.reserve(rows->rows.size());
  for (std::size_t i = 0; i < rows->rows.size(); ++i) {
    ASSIGN_OR_RETURN(auto id, expect_integer(rows->rows[i][0]));
    if (flags[i]) live.push_back(id);
  }
  return live;
}

AtomLiveness atom_liveness(MemoryEngine& engine, const RegionEntry& region) {
  return AtomLiveness(engine.database(), region);
}

MemoryResult<void> select_live_atom_keys(MemoryEngine& engine, sql::Connection& conn,
                                         const Region& region, std::string_view name,
                                         std::span<const std::int64_t> ids) {
  ASSIGN_OR_RETURN(auto found, atom_liveness(engine, region)
                                   .live_atoms_among(conn, region.atoms_table, region.region_id,
                                                     ids, now_micros()));
  // The query's row order need not match the list, so a set is built and the list itself is
  // walked: for 7, 9, 4 with 7 and 4 live, the error names 9. Repeated ids are simply looked up
  // again.
  const std::unordered_set<std::int64_t> live(found.begin(), found.end());
  for (std::int64_t id : ids) {
    if (!live.contains(id)) {
      return std::unexpected(MemoryError::atom_not_live(id, std::string(name)));
    }
  }
  return {};
}

}  // namespace keldorn::mem
