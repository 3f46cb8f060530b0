// Atom key slots: each encrypted row names the atom key store slot of its atom's
// wrapped key (key_slot) and the slot's generation when it was written (key_gen). A
// binding holds only while the slot is live, owned by that atom, at that generation;
// only then is the wrapped key handed out. A batch of references costs one store read
// under the database's atom-store lock. Any engine operation may call these under its
// session lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mem/records/id_lists.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn/database.h"
#include "keldorn/key_slot_format.h"

namespace keldorn::mem {

// The key references of the listed atoms of the region, in the statement's order.
MemoryResult<std::vector<AtomKeyRef>> select_atom_key_slots(sql::Connection& conn,
                                                            std::int64_t region_id,
                                                            std::string_view atoms_table,
                                                            std::span<const std::int64_t> ids);

// One entry per reference: the wrapped key exactly when the binding holds.
MemoryResult<std::vector<std::optional<WrappedSlotKey>>> read_atom_key_slots(
    Database& db, std::span<const AtomKeyRef> refs);
// One flag per reference: whether the binding holds; no key is handed out.
MemoryResult<std::vector<bool>> load_atom_keys(Database& db, std::span<const AtomKeyRef> refs);

// The same over rows: the three columns of each row give its reference.
MemoryResult<std::vector<std::optional<WrappedSlotKey>>> read_row_atom_keys(
    Database& db, std::span<const sql::Row> rows, std::size_t id_col, std::size_t slot_col,
    std::size_t gen_col);
MemoryResult<std::vector<bool>> check_row_atom_keys(Database& db, std::span<const sql::Row> rows,
                                                    std::size_t id_col, std::size_t slot_col,
                                                    std::size_t gen_col);
// The single-row form.
MemoryResult<std::optional<WrappedSlotKey>> check_atom_key_binding(Database& db,
                                                                   std::int64_t atom_id,
                                                                   const sql::Value& key_slot,
                                                                   const sql::Value& key_gen);

}  // namespace keldorn::mem
