/*
 * Keeps track of which key slot, generation and segment id belong to a region's sealed segment,
 * and takes the segment apart again. The three values live as separate rows in memory_meta and
 * count only as a complete set. drop_sealed_ann_segment reads that set, decides from the slot's
 * record whether the key may be erased, then removes the tree and finally the rows. Since the rows
 * go last, a call that failed part way can be repeated.
 */
#include "keldorn-mem/sealed/segment_key_records.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atoms_tables.h"
#include "keldorn-mem/sealed/sealed_segment_names.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::mem {

MemoryResult<std::optional<std::int64_t>> read_meta_value(sql::Connection& conn,
                                                          std::int64_t region_id,
                                                          std::string_view field) {
  const sql::Value key = sql::Value::text(annseg_meta_key(region_id, field));
  auto result = conn.query("SELECT value FROM memory_meta WHERE key = $1", {&key, 1});
  if (!result) return std::unexpected(from_sql_error(std::move(result.error())));
  if (result->rows.empty() || result->rows.front().empty()) return std::nullopt;
  const sql::Value& value = result->rows.front().front();
  if (value.tag() != sql::ValueTag::Integer) return std::nullopt;
  return value.as_integer();
}

MemoryResult<std::optional<SealedSegmentKey>> read_annseg_key_meta(sql::Connection& conn,
                                                                   std::int64_t region_id) {
  ASSIGN_OR_RETURN(auto slot, read_meta_value(conn, region_id, kSegmentSlotField));
  ASSIGN_OR_RETURN(auto generation, read_meta_value(conn, region_id, kSegmentGenerationField));
  ASSIGN_OR_RETURN(auto segment_id, read_meta_value(conn, region_id, kSegmentIdField));
  // An incomplete set reads as no segment, so drop_sealed_ann_segment then leaves slot, tree and
  // remaining rows untouched.
  if (!slot || !generation || !segment_id) return std::nullopt;
  // Slot 4294967295 still passes; 4294967296 would become slot 0 in the cast below and name
  // another key.
  if (*slot < 0 || *slot > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(MemoryError::text("sealed ANN slot is out of range"));
  }
  // Callers cast the generation to unsigned, where -1 would turn into the largest 64-bit value.
  if (*generation < 0) {
    return std::unexpected(MemoryError::text("sealed ANN key generation is out of range"));
  }
  if (*segment_id < 0) return std::unexpected(MemoryError::text("sealed ANN id is out of range"));
  return SealedSegmentKey{static_cast<std::uint32_t>(*slot), *generation, *segment_id};
}

MemoryResult<void> delete_annseg_key_meta(sql::Connection& conn, std::int64_t region_id) {
  std::array<sql::BatchItem, 3> items;
  const std::array<std::string_view, 3> fields = {kSegmentSlotField, kSegmentGenerationField,
                                                  kSegmentIdField};
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].sql = "DELETE FROM memory_meta WHERE key = $1";
    items[i].params.push_back(sql::Value::text(annseg_meta_key(region_id, fields[i])));
  }
  auto result = conn.execute_uncancelled_batch(items);
  if (!result) return std::unexpected(from_sql_error(std::move(result.error())));
  return {};
}

MemoryResult<void> drop_segment_tree(Database& database, std::string_view tree_name) {
  auto txn = database.begin_write();
  if (!txn) return std::unexpected(MemoryError::database(std::move(txn.error())));
  // Dropped unless committed: the write transaction ends with its scope.
  if (auto dropped = txn::drop_table(*txn, tree_name); !dropped) {
    // Nothing was changed in this case, so the transaction is left to end without a commit.
    if (dropped.error().kind() == StorageErrorKind::TableNotFound) return {};
    return std::unexpected(MemoryError::database(std::move(dropped.error())));
  }
  if (auto committed = txn::commit(std::move(*txn)); !committed) {
    return std::unexpected(MemoryError::database(std::move(committed.error())));
  }
  return {};
}

// An id does not tell which table holds it, so the encrypted atoms tables are asked one after
// another until one has it.
MemoryResult<bool> atom_row_exists(sql::Connection& conn, std::int64_t id) {
  auto names = conn.table_names();
  if (!names) return std::unexpected(from_sql_error(std::move(names.error())));
  const sql::Value param = sql::Value::integer(id);
  for (const std::string& name : *names) {
    auto kind = parse_atoms_table_name(name);
    if (!kind || !kind->encrypted) continue;
    // A table name cannot be a bound parameter, so it goes into the text; only names that
    // parse_atoms_table_name accepted as encrypted get this far.
    auto rows = conn.query(fmt::format("SELECT id FROM {} WHERE id = $1", name), {&param, 1});
    if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
    if (!rows->rows.empty()) return true;
  }
  return false;
}

// Without a full set of key rows this is a successful no-op. Repeating it after a partial failure
// works: a slot erased the first time is found as a tombstone, a tree already gone is no error,
// and the rows are deleted at the end.
MemoryResult<void> drop_sealed_ann_segment(DatabaseHandle& session, sql::Connection& conn,
                                           std::int64_t region_id, std::string_view atoms_table) {
  Database& database = session.database();
  ASSIGN_OR_RETURN(auto key, read_annseg_key_meta(conn, region_id));
  if (!key) return {};
  auto record = database.read_atom_record(key->slot);
  if (!record) return std::unexpected(MemoryError::database(std::move(record.error())));
  const auto segment_id = static_cast<std::uint64_t>(key->segment_id);
  const auto generation = static_cast<std::uint64_t>(key->generation);
  // Stays false when the slot is live under another owner or generation. That key belongs to
  // someone else by now, yet this segment's tree and rows are still dropped.
  bool erase = false;
  if (record->is_live() && record->owner_id == segment_id && record->generation == generation) {
    // A real atom may own the id: then the slot is that atom's key and stays.
    ASSIGN_OR_RETURN(auto owned_by_atom, atom_row_exists(conn, key->segment_id));
    erase = !owned_by_atom;
  } else if (record->is_tombstone()) {
    // Erased already: the store only makes sure neither copy keeps the key.
    erase = true;
  }
  if (erase) {
    // The batch refuses a pinned segment id before touching the store, and tells the
    // erasure hooks whatever its slot work gives.
    const TombstoneRequest request{
        .atom_id = segment_id, .slot = key->slot, .generation = generation};
    auto erased = database.tombstone_batch(session, {&request, 1});
    // Returning here keeps the tree and the key rows, which the next attempt needs to find the
    // slot again.
    if (!erased) return std::unexpected(MemoryError::database(std::move(erased.error())));
  }
  TRY(drop_segment_tree(database, sealed_segment_tree_name(region_id, atoms_table)));
  return delete_annseg_key_meta(conn, region_id);
}

}  // namespace keldorn::mem
