/*
 * Turns a prepared assembly into a running database, returning at the first step that fails. The
 * order matters because ownership moves along the way: the log and flag steps read the keys and
 * paths while the assembly still holds them, and the database then takes them over. From there the
 * log is reached through a raw pointer, which is null when auditing is off.
 */
#include "keldorn/database_assembly.h"

#include "keldorn/audit_format_flags.h"

namespace keldorn {

StorageResult<std::shared_ptr<Database>> open_audit_log(DatabaseAssembly assembly) {
  const DatabaseOptions& options = *assembly.options;
  const bool authenticated_slots = assembly.manager->require_authenticated;

  AuditLogOptions log_options;
  log_options.database_path = assembly.path;
  log_options.enabled = options.audit_enabled;
  log_options.rotate_at_bytes = options.audit_rotate_at;
  log_options.max_rotated_files = options.max_rotated_files;
  // Lowest byte first, whatever the machine's byte order: id 0x0102 gives 02 01 and then six zero
  // bytes.
  for (std::size_t i = 0; i < 8; ++i) {
    log_options.database_file_id[i] = static_cast<std::uint8_t>(assembly.file_id >> (8 * i));
  }
  log_options.key_file_flags = assembly.keys.key_file.flags;
  log_options.authenticated_slots = authenticated_slots;
  log_options.fault_hook = options.fault_hook;

  // The fixed-size span does not check the length, so the audit key must hold at least 32 bytes.
  const std::span<const std::uint8_t, 32> audit_key(assembly.keys.keys.audit_key.data(), 32);
  auto log = AuditLog::open(log_options, audit_key);
  if (!log) return std::unexpected(std::move(log.error()));

  AuditFormatFlagsRequest flags;
  flags.authenticated_slots = authenticated_slots;
  flags.key_file_path = assembly.key_file_path;
  flags.key_file = assembly.keys.key_file;
  flags.key_file_mac_key = assembly.keys.key_file_mac_key.span();
  flags.fault_hook = options.fault_hook;
  auto recorded = record_audit_format_flags(log->get(), flags);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  // Recording may change the flags, and key_file_flags() must report the current ones.
  assembly.keys.key_file = *recorded;

  // The manager and the audit log hold their own copies of these keys.
  assembly.keys.keys.data_key = crypto::SecretBuffer();
  assembly.keys.keys.mac_key = crypto::SecretBuffer();
  assembly.keys.keys.audit_key = crypto::SecretBuffer();

  // Taken before the move below empties the owning pointer; valid only while the database lives.
  AuditLog* raw_log = log->get();
  auto database = Database::assemble({.path = std::move(assembly.path),
                                      .key_file_path = std::move(assembly.key_file_path),
                                      .file_id = assembly.file_id,
                                      .manager = std::move(assembly.manager),
                                      .keys = std::move(assembly.keys),
                                      .audit = std::move(*log)});
  if (auto r = append_audit_entry(raw_log, assembly.first_kind, assembly.first_detail); !r) {
    database.reset();
    return std::unexpected(std::move(r.error()));
  }
  // Marked only after the append succeeded, so the failure path above closes the log unmarked.
  if (raw_log != nullptr) raw_log->mark_first_entry_written();
  return database;
}

}  // namespace keldorn
