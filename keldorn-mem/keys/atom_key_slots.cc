/*
 * Reads wrapped atom keys from their slots and hands one over only while the slot's record still
 * belongs to the atom that asks. References come from a SELECT over the atoms table or from
 * columns of rows the caller already holds. read_records fetches one record per reference, and
 * binding_holds tests each pair. Batch answers run parallel to the references, with an empty or
 * false entry for a slot that is no longer bound, which is not an error. Once tested, a record's
 * own key copy is wiped.
 */
#include "keldorn-mem/keys/atom_key_slots.h"

#include <fmt/format.h>

#include <array>

#include "keldorn-base/try.h"
#include "keldorn-crypto/secure_memory.h"

namespace keldorn::mem {

namespace {

// All three tests are needed: the slot may be dead, owned by another atom, or held by the same
// atom under another generation. A reference to atom 7, generation 3 fails against a live record
// of atom 7, generation 4.
bool binding_holds(const SlotRecord& record, const AtomKeyRef& ref) {
  return record.is_live() && record.owner_id == static_cast<std::uint64_t>(ref.atom_id) &&
         record.generation == static_cast<std::uint64_t>(ref.key_generation);
}

// Gives key the record's wrapped key when the record still binds the slot to the atom,
// and wipes the record's copy either way.
void take_bound_key(SlotRecord& record, const AtomKeyRef& ref, std::optional<WrappedSlotKey>& key) {
  // The copy has to come before the wipe. On a failed binding key is left as it was, which is
  // empty for the callers here.
  if (binding_holds(record, ref)) key.emplace(record.wrapped_key);
  crypto::secure_wipe(record.wrapped_key);
}

MemoryError record_read_error(StorageError error) {
  // The batch readers return early when there are no references, so a missing store is reported
  // only when some atom needs its slot.
  if (error.kind() == StorageErrorKind::Io && error.io_kind() == platform::OsErrorKind::NotFound) {
    return MemoryError::text("atom key store is missing for a non-empty encrypted region");
  }
  return MemoryError::database(std::move(error));
}

MemoryResult<std::vector<SlotRecord>> read_records(Database& db, std::span<const AtomKeyRef> refs) {
  std::vector<std::uint32_t> slots;
  slots.reserve(refs.size());
  for (const auto& ref : refs) slots.push_back(ref.key_slot);
  auto records = db.read_atom_records(slots);
  if (!records) return std::unexpected(record_read_error(std::move(records.error())));
  // Callers pair records with references by index, so a short answer would be read past its end.
  // Two references to the same slot need two records.
  if (records->size() != refs.size()) {
    return std::unexpected(MemoryError::database(
        StorageError::internal("one requested atom slot returns one record")));
  }
  return std::move(*records);
}

MemoryResult<std::vector<AtomKeyRef>> row_refs(std::span<const sql::Row> rows, std::size_t id_col,
                                               std::size_t slot_col, std::size_t gen_col) {
  std::vector<AtomKeyRef> refs;
  refs.reserve(rows.size());
  for (const auto& row : rows) {
    // The highest of the three indexes decides whether a row is wide enough: columns 0, 1 and 2
    // need at least three values.
    if (row.size() <= std::max({id_col, slot_col, gen_col})) {
      return std::unexpected(MemoryError::database(
          StorageError::internal("atom key rows hold the columns their SELECT names")));
    }
    ASSIGN_OR_RETURN(auto id, expect_integer(row[id_col]));
    ASSIGN_OR_RETURN(auto ref, atom_key_from_columns(id, row[slot_col], row[gen_col]));
    refs.push_back(ref);
  }
  return refs;
}

}  // namespace

// Ids without a row in the region are simply absent, and the query sets no order, so match the
// result by atom id and not by position in ids. A table name cannot be bound as a parameter, so
// atoms_table goes into the text as it stands and must already be valid SQL.
MemoryResult<std::vector<AtomKeyRef>> select_atom_key_slots(sql::Connection& conn,
                                                            std::int64_t region_id,
                                                            std::string_view atoms_table,
                                                            std::span<const std::int64_t> ids) {
  const sql::Value params[] = {sql::Value::integer(region_id), id_array(ids)};
  auto rows = conn.query(fmt::format("SELECT id, key_slot, key_gen FROM {} WHERE region_id = $1 "
                                     "AND id = ANY($2)",
                                     atoms_table),
                         params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  return row_refs(rows->rows, 0, 1, 2);
}

MemoryResult<std::vector<std::optional<WrappedSlotKey>>> read_atom_key_slots(
    Database& db, std::span<const AtomKeyRef> refs) {
  std::vector<std::optional<WrappedSlotKey>> keys;
  if (refs.empty()) return keys;
  ASSIGN_OR_RETURN(auto records, read_records(db, refs));
  // Every entry starts empty, so a reference whose binding fails needs no further step.
  keys.resize(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) take_bound_key(records[i], refs[i], keys[i]);
  return keys;
}

// Unlike read_atom_key_slots it lets no key out: the caller learns only whether each reference
// still holds.
MemoryResult<std::vector<bool>> load_atom_keys(Database& db, std::span<const AtomKeyRef> refs) {
  std::vector<bool> holds;
  if (refs.empty()) return holds;
  ASSIGN_OR_RETURN(auto records, read_records(db, refs));
  holds.reserve(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    holds.push_back(binding_holds(records[i], refs[i]));
    crypto::secure_wipe(records[i].wrapped_key);
  }
  return holds;
}

// Answers follow row order. One malformed row fails the whole call before any slot is read.
MemoryResult<std::vector<std::optional<WrappedSlotKey>>> read_row_atom_keys(
    Database& db, std::span<const sql::Row> rows, std::size_t id_col, std::size_t slot_col,
    std::size_t gen_col) {
  ASSIGN_OR_RETURN(auto refs, row_refs(rows, id_col, slot_col, gen_col));
  return read_atom_key_slots(db, refs);
}

MemoryResult<std::vector<bool>> check_row_atom_keys(Database& db, std::span<const sql::Row> rows,
                                                    std::size_t id_col, std::size_t slot_col,
                                                    std::size_t gen_col) {
  ASSIGN_OR_RETURN(auto refs, row_refs(rows, id_col, slot_col, gen_col));
  return load_atom_keys(db, refs);
}

// The form for a single atom has three outcomes: an error when the columns or the read fail, an
// empty optional when the slot is no longer bound to the atom, and otherwise the wrapped key.
MemoryResult<std::optional<WrappedSlotKey>> check_atom_key_binding(Database& db,
                                                                   std::int64_t atom_id,
                                                                   const sql::Value& key_slot,
                                                                   const sql::Value& key_gen) {
  ASSIGN_OR_RETURN(auto ref, atom_key_from_columns(atom_id, key_slot, key_gen));
  auto record = db.read_atom_record(ref.key_slot);
  if (!record) return std::unexpected(record_read_error(std::move(record.error())));
  std::optional<WrappedSlotKey> key;
  take_bound_key(*record, ref, key);
  return key;
}

}  // namespace keldorn::mem
