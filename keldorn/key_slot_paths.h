// Where the two key-slot store files live: the database path with its extension
// replaced by "keldorn-atomkeys" or "keldorn-regions" (a name without an extension gets
// the word appended after a dot). The names are part of the file format. Because the
// extension is replaced, "mem.db" and "mem.dat" share their store files, so creating a
// database refuses to start while either file already exists.
#pragma once

#include <string>

#include "keldorn-base/storage_error.h"
#include "keldorn/key_slot_format.h"

namespace keldorn {

std::string atom_key_store_path(const std::string& database_path);
std::string region_key_store_path(const std::string& database_path);
std::string key_slot_store_path(const std::string& database_path, KeySlotStoreKind kind);

// For database creation: fails with Io (already exists) "{label} already exists at
// {path}. It belongs to another database ..." when the region or the atom key store file
// exists (region store checked first); a lookup failure other than "no such file" is
// Io as well.
StorageResult<void> require_key_slot_files_absent(const std::string& database_path);

}  // namespace keldorn
