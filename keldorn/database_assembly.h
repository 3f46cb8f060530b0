// The last step of opening or creating a database: open (or create) the audit log,
// record the database's format in the key-file flags (upgrading a version-1 log
// first), assemble the Database around the log and append the first entry. A failed
// first append drops the half-built database, whose close deletes a log that this
// step created. With auditing off there is no log, but the flags are still recorded.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-txn/manager.h"
#include "keldorn/database.h"
#include "keldorn/database_options.h"
#include "keldorn/key_material.h"

namespace keldorn {

inline constexpr std::uint16_t kAuditDatabaseCreated = 1;
inline constexpr std::uint16_t kAuditDatabaseOpened = 2;

struct DatabaseAssembly {
  std::string path;
  std::string key_file_path;
  const DatabaseOptions* options = nullptr;
  std::uint64_t file_id = 0;
  txn::ManagerHandle manager;
  KeyMaterial keys;
  std::uint16_t first_kind = kAuditDatabaseOpened;
  std::vector<std::uint8_t> first_detail;
};

StorageResult<std::shared_ptr<Database>> open_audit_log(DatabaseAssembly assembly);

}  // namespace keldorn
