// The key stores checked against the rows before any open-time repair: every repair
// trusts the key stores and deletes the rows they do not back, so a store that is
// missing, cut short, damaged or older than the database would have its rows deleted on
// the strength of a file that could not be read whole. Here every key an encrypted
// region row or an encrypted atom row names is looked up in its file as the file
// stands, without loading, cutting or scrubbing it; a key the file should hold and does
// not hold refuses the open, naming the file, and the repairs that follow run only over
// stores that hold every key the rows name or have moved past it (a key erased, its slot
// perhaps reused since).
//
// A row's key is held when its slot's winning copy is live for that owner at that
// generation, and erased when that copy's generation is past the row's: generations only
// rise, so only an erasure moves a slot past a key that a committed row names. Any other
// winner (free, or at or below the row's generation for another state or owner) means
// the file lost what it held when the row committed. Rows whose columns cannot name a
// slot are left to the repairs, which judge the rows themselves.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-base/try.h"
#include "keldorn-crypto/secure_memory.h"
#include "keldorn-mem/engine/atoms_tables.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/open/open_repairs.h"
#include "keldorn/key_slot_file.h"

namespace keldorn::mem {

namespace {

// A row's key: its owner, slot and generation.
struct KeyBinding {
  std::uint64_t owner = 0;
  std::uint32_t slot = 0;
  std::uint64_t generation = 0;
};

// The key three columns name, or none when their values cannot name one.
std::optional<KeyBinding> binding_of(const sql::Value& id, const sql::Value& slot,
                                     const sql::Value& generation) {
  for (const sql::Value* value : {&id, &slot, &generation}) {
    if (value->tag() != sql::ValueTag::Integer || value->as_integer() < 0) return std::nullopt;
  }
  if (slot.as_integer() > kMaxStoredSlot) return std::nullopt;
  return KeyBinding{static_cast<std::uint64_t>(id.as_integer()),
                    static_cast<std::uint32_t>(slot.as_integer()),
                    static_cast<std::uint64_t>(generation.as_integer())};
}

std::string_view state_name(const SlotRecord& record) {
  switch (record.state) {
    case SlotState::Free:
      return "free";
    case SlotState::Live:
      return "live";
    case SlotState::Tombstoned:
      return "tombstoned";
  }
  return "free";
}

// The refusal of a store as a whole or of one of its slots, naming the file.
MemoryError refusal(std::string_view store, const std::string& path, const StorageError& error) {
  std::string text = fmt::format("{} '{}': {}", store, path, error.text());
  switch (error.kind()) {
    case StorageErrorKind::Io:
      return MemoryError::database(StorageError::io(std::move(text), error.io_kind()));
    case StorageErrorKind::RegionStoreCorrupt:
      return MemoryError::database(StorageError::region_store_corrupt(std::move(text)));
    default:
      return MemoryError::database(error);
  }
}

// None when the slot holds the row's key or has moved past it; else the refusal.
std::optional<MemoryError> judge(std::string_view store, std::string_view owner_kind,
                                 std::string_view slot_word, const std::string& path,
                                 const KeyBinding& row, const SlotRecord& winner) {
  if (winner.is_live() && winner.owner_id == row.owner && winner.generation == row.generation) {
    return std::nullopt;
  }
  if (winner.generation > row.generation) return std::nullopt;
  return MemoryError::database(StorageError::region_store_corrupt(fmt::format(
      "{} '{}' lacks a key the database holds: {} {} is {} at gen {} where {} {} has its key "
      "at gen {}",
      store, path, slot_word, row.slot, state_name(winner), winner.generation, owner_kind,
      row.owner, row.generation)));
}

MemoryResult<void> check_region_keys(Database& database, sql::Connection& conn) {
  auto rows =
      conn.query("SELECT id, rsk_slot, rsk_gen FROM memory_regions WHERE encrypted = 1", {});
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  if (rows->rows.empty()) return {};
  KeySlotStores& stores = database.key_slot_stores();
  const std::string& path = stores.region_store_path();
  constexpr std::string_view kStore = "region key store";
  auto exists = store_file_exists(path);
  if (!exists) return std::unexpected(MemoryError::database(std::move(exists.error())));
  if (!*exists) {
    return std::unexpected(MemoryError::database(StorageError::io(
        fmt::format("{} '{}' is missing", kStore, path), platform::OsErrorKind::NotFound)));
  }
  for (const auto& row : rows->rows) {
    auto binding = binding_of(row[0], row[1], row[2]);
    if (!binding) continue;
    auto winner = stores.read_region_file_slot(binding->slot);
    if (!winner) return std::unexpected(refusal(kStore, path, winner.error()));
    crypto::secure_wipe(winner->wrapped_key);
    if (auto refused = judge(kStore, "region", "slot", path, *binding, *winner)) {
      return std::unexpected(std::move(*refused));
    }
  }
  return {};
}

MemoryResult<std::vector<EncryptedAtomKeyRows>> check_atom_keys(Database& database,
                                                                sql::Connection& conn) {
  KeySlotStores& stores = database.key_slot_stores();
  const std::string& path = stores.atom_store_path();
  constexpr std::string_view kStore = "atom key store";
  auto names = conn.table_names();
  if (!names) return std::unexpected(from_sql_error(std::move(names.error())));
  std::vector<EncryptedAtomKeyRows> tables;
  std::optional<bool> exists;
  for (const std::string& table : *names) {
    auto kind = parse_atoms_table_name(table);
    if (!kind || !kind->encrypted) continue;
    auto rows =
        conn.query(fmt::format("SELECT id, key_slot, region_id, key_gen FROM {}", table), {});
    if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
    EncryptedAtomKeyRows& read = tables.emplace_back();
    read.table = table;
    read.rows = std::move(rows->rows);
    if (read.rows.empty()) continue;
    if (!exists) {
      auto found = store_file_exists(path);
      if (!found) return std::unexpected(MemoryError::database(std::move(found.error())));
      exists = *found;
    }
    if (!*exists) {
      return std::unexpected(MemoryError::database(StorageError::io(
          fmt::format("{} '{}' is missing", kStore, path), platform::OsErrorKind::NotFound)));
    }
    std::vector<KeyBinding> bindings;
    bindings.reserve(read.rows.size());
    for (const auto& row : read.rows) {
      if (auto binding = binding_of(row[0], row[1], row[3])) bindings.push_back(*binding);
    }
    std::vector<std::uint32_t> slots;
    slots.reserve(bindings.size());
    for (const auto& binding : bindings) slots.push_back(binding.slot);
    auto winners = stores.read_atom_file_slots(slots);
    if (!winners) return std::unexpected(refusal(kStore, path, winners.error()));
    for (std::size_t i = 0; i < bindings.size(); ++i) {
      auto& winner = (*winners)[i];
      if (!winner) return std::unexpected(refusal(kStore, path, winner.error()));
      crypto::secure_wipe(winner->wrapped_key);
      if (auto refused = judge(kStore, "atom", "atom slot", path, bindings[i], *winner)) {
        return std::unexpected(std::move(*refused));
      }
    }
  }
  return tables;
}

}  // namespace

MemoryResult<std::vector<EncryptedAtomKeyRows>> check_key_stores_hold_rows(MemoryEngine& engine) {
  Database& database = engine.database();
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  TRY(check_region_keys(database, *conn));
  ASSIGN_OR_RETURN(auto key_rows, check_atom_keys(database, *conn));
  conn.reset();
  return key_rows;
}

}  // namespace keldorn::mem
