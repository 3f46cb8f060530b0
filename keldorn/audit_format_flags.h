// Recording in the key file which protections the database relies on, so that
// swapping in an older, weaker file is detected: bit 0 (authenticated commit slots)
// and bit 1 (the audit log must be version 2). Runs while a database in the
// authenticated format is opened, after its audit log is open and before the database
// is assembled. When the log is version 1 it is upgraded first, so the key file never
// demands what the log does not yet provide.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/key_file.h"
#include "keldorn/audit_error.h"
#include "keldorn/audit_log.h"

namespace keldorn {

struct AuditFormatFlagsRequest {
  // The transaction manager reports authenticated commit slots; without them nothing
  // is recorded.
  bool authenticated_slots = false;
  // Empty when the key file's path is unknown: nothing is recorded.
  std::string key_file_path;
  // The key file as parsed at open.
  crypto::KeyFile key_file;
  // The key-file MAC key (derived from the page MAC key); the rewritten file's MAC is
  // recomputed under it.
  std::span<const std::uint8_t> key_file_mac_key;
  AuditFaultHook fault_hook;
};

// Returns the key file as it now is on disk: unchanged, or with the bits set and its
// MAC recomputed. `log` is null when auditing is off.
StorageResult<crypto::KeyFile> record_audit_format_flags(AuditLog* log,
                                                         const AuditFormatFlagsRequest& request);

}  // namespace keldorn
