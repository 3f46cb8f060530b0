// The options of one database, as a builder carries them, and the checks that open and
// create both run first, in a fixed order, so the same bad options always give the
// same message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "keldorn-base/storage_error.h"
#include "keldorn/audit_error.h"

namespace keldorn {

struct DatabaseOptions {
  // None: the database path with ".keldorn-keys" appended.
  std::optional<std::string> key_file_path;
  bool audit_enabled = true;
  // Size at which the live audit file rotates.
  std::uint64_t audit_rotate_at = 10485760;
  // Rotated audit generations kept; at least 1 while auditing is on.
  std::uint32_t max_rotated_files = 3;
  // Page-cache capacity in pages; at least 1.
  std::uint64_t cache_size = 256;
  // Key derivation of a new key file: 0 Argon2id, 1 PBKDF2-HMAC-SHA256.
  std::uint8_t kdf = 0;
  // Used only when `kdf` is 1.
  std::uint32_t pbkdf2_iterations = 600000;
  // Argon2id cost preset 0, 1 or 2, used only when `kdf` is 0.
  std::uint8_t argon2_preset = 1;
  // Keep the region key pair, which per-region and per-atom keys need.
  bool region_keys = false;
  // Commit flush mode, handed unchanged to the transaction manager.
  std::uint8_t sync_mode = 0;
  // Tests only: named steps of opening, creating and the audit log consult it and fail
  // with "injected fault at {step}" when it returns true.
  AuditFaultHook fault_hook;
};

// In order: cache_size 0 ("cache_size must be at least 1 page"), auditing on with
// max_rotated_files 0 ("audit max_rotated_files must be at least 1"), both Io (invalid
// input); then no passphrase (PassphraseRequired).
StorageResult<void> check_database_options(const DatabaseOptions& options, bool has_passphrase);

}  // namespace keldorn
