// Which atom rows of a region are live, with the difference between the two kinds of
// region in one place. A row is live when it is an atom of the region, unexpired, and,
// on an encrypted region, its key binding holds: the slot its key_slot names is live,
// owned by that atom, at the row's key_gen (keys/atom_key_slots.h). The plaintext form
// needs nothing beyond the row; the sealed form reads the key columns that
// append_key_columns names and asks the atom key store, one store read for a whole result.
// The checks of rows read no clock: the caller's SELECT or its own test covers the
// expiry. A row may name several atoms (an edge's two endpoints); it is live when each
// of them is. live_atoms_among is the one statement for "the live atoms among these ids".
// Any engine operation may use these under its session lock, on the thread that owns
// the connection.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn/database.h"

namespace keldorn::mem {

class MemoryEngine;

class AtomLiveness {
 public:
  // The plaintext form.
  AtomLiveness() = default;
  // The form of `region`'s kind; the sealed form checks bindings in `db`'s atom key store.
  AtomLiveness(Database& db, const RegionEntry& region) : AtomLiveness(db, region.encrypted()) {}
  // The same for a caller that knows only whether the region is encrypted.
  AtomLiveness(Database& db, bool encrypted) : atom_keys_(encrypted ? &db : nullptr) {}

  // How many key columns follow a row's id in what a check reads: 0 or 2.
  std::size_t key_column_count() const { return atom_keys_ != nullptr ? 2 : 0; }
  // Appends the key columns, each after ", " and `alias` (such as "a."): nothing on a
  // plaintext region.
  void append_key_columns(std::string& text, std::string_view alias = {}) const;

  // Appends what a check reads of the atom that `alias` names, such as "s.": its id and
  // key columns, each after ", "; nothing on a plaintext region, whose rows need no check.
  void append_checked_atom(std::string& text, std::string_view alias) const;

  // One row of atom `atom_id` that was found: `keys` holds its key columns' values.
  MemoryResult<bool> row_live(std::int64_t atom_id, std::span<const sql::Value> keys) const;
  // One flag per row, in row order: the id in column `id_col`, its key columns right after
  // it or from column `key_col` on.
  MemoryResult<std::vector<bool>> rows_live(std::span<const sql::Row> rows,
                                            std::size_t id_col) const {
    return rows_live(rows, id_col, id_col + 1);
  }
  MemoryResult<std::vector<bool>> rows_live(std::span<const sql::Row> rows, std::size_t id_col,
                                            std::size_t key_col) const;
  // The same for rows that name an atom in each column of `id_cols`, each id with its key
  // columns right after: a row is live when all its atoms are. A set flag, polled before
  // each row's columns are read, ends the check with Interrupted; one store read in all.
  MemoryResult<std::vector<bool>> rows_live(std::span<const sql::Row> rows,
                                            std::span<const std::size_t> id_cols,
                                            CancelFlag flag) const;

  // The ids among `ids` (any order, repeats allowed, rendered into the statement) that
  // are live atoms of the region at `now`, in the statement's row order; one statement,
  // none for an empty list.
  MemoryResult<std::vector<std::int64_t>> live_atoms_among(sql::Connection& conn,
                                                           std::string_view atoms_table,
                                                           std::int64_t region_id,
                                                           std::span<const std::int64_t> ids,
                                                           std::int64_t now) const;

 private:
  Database* atom_keys_ = nullptr;
};

// The form of the region's kind over the engine's database.
AtomLiveness atom_liveness(MemoryEngine& engine, const RegionEntry& region);

// AtomNotLive for the first id in list order that is not a live atom of the region
// now; runs in the caller's transaction and starts none.
MemoryResult<void> select_live_atom_keys(MemoryEngine& engine, sql::Connection& conn,
                                         const Region& region, std::string_view name,
                                         std::span<const std::int64_t> ids);

}  // namespace keldorn::mem
