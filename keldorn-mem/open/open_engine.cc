/*
 * Creates the engine and runs the open-time repairs over it in a fixed order, handing the atom key
 * rows read by the first check on to recovery; the first error returns at once, so the caller gets
 * an engine only when each step that ran succeeded.
 */
#include "keldorn-mem/open/open_engine.h"

#include <string>
#include <utility>

#include "keldorn-base/try.h"
#include "keldorn-mem/open/open_repairs.h"
#include "keldorn/key_slot_file.h"

namespace keldorn::mem {

namespace {

// Only "no such file" is absent; any other failure to look is the open's failure.
MemoryResult<bool> key_file_exists(const std::string& path) {
  auto exists = store_file_exists(path);
  if (!exists) return std::unexpected(MemoryError::database(std::move(exists.error())));
  return *exists;
}

}  // namespace

MemoryResult<std::shared_ptr<MemoryEngine>> open_engine(std::shared_ptr<Database> database) {
  ASSIGN_OR_RETURN(auto engine, MemoryEngine::create(std::move(database)));
  Database& db = engine->database();
  if (db.has_region_keys()) {
    ASSIGN_OR_RETURN(auto key_rows, check_key_stores_hold_rows(*engine));
    ASSIGN_OR_RETURN(auto region_file, key_file_exists(db.key_slot_stores().region_store_path()));
    if (region_file) TRY(erase_orphan_region_keys(*engine));
    ASSIGN_OR_RETURN(auto atom_file, key_file_exists(db.key_slot_stores().atom_store_path()));
    // Recovery is skipped only when the encrypted atoms tables were empty: the check above refuses
    // a missing atom file as soon as one holds a row.
    if (atom_file) TRY(recover_engine(*engine, key_rows));
  }
  TRY(remove_stale_idempotency_rows(*engine));
  TRY(reconcile_similarity_policies(*engine));
  return engine;
}

}  // namespace keldorn::mem
