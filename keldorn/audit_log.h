// The tamper-evident audit log a database keeps beside its file: an append-only file
// of HMAC-chained entries that rotates into numbered generations. The database opens
// it as the last step of opening or creating, appends the first entry, and appends a
// close record when it closes. One lock guards the whole log; an append (and the
// rotation it may trigger) holds it from start to end, so sequence numbers are
// strictly ordered. An append or rotation that leaves files the writer cannot vouch
// for poisons the log: every later append fails until the database is reopened.
//
// How the database drives it:
//   1. AuditLog::open(options) finds or creates the log, cuts a torn tail and resumes
//      the sequence (null when auditing is off).
//   2. record_audit_format_flags (audit_format_flags.h) records the database's format
//      in the key file and upgrades a version-1 log.
//   3. The database is assembled around the log; then append(kind 1 or 2, detail);
//      on failure the half-built database is dropped, which deletes a log created by
//      this open.
//   4. mark_first_entry_written() once that append succeeded.
//   5. close() on close and on drop (a drop ignores its result).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn/audit_error.h"
#include "keldorn/audit_format.h"
#include "platform/file.h"

namespace keldorn {

struct AuditLogOptions {
  // The log lives at this path with ".keldorn-audit" appended. Empty: no audit log.
  std::string database_path;
  bool enabled = true;
  std::uint64_t rotate_at_bytes = 10485760;
  std::uint32_t max_rotated_files = 3;
  // The database header's bytes 24 to 31, the database file id, copied verbatim into
  // bytes 8 to 15 of every audit header and compared on open.
  std::array<std::uint8_t, 8> database_file_id{};
  // The key-file flags: bit 1 demands a version-2 log (a version-1 log is refused as a
  // downgrade and a new log is version 2).
  std::uint16_t key_file_flags = 0;
  // The transaction manager reports authenticated commit slots: a new log is version 2.
  bool authenticated_slots = false;
  AuditFaultHook fault_hook;
};

inline constexpr std::uint16_t kKeyFileFlagAuthenticatedSlots = 1;
inline constexpr std::uint16_t kKeyFileFlagAuditV2 = 2;

class AuditLog {
 public:
  // Null when auditing is switched off or the database path is empty. The key is
  // copied into a keyed HMAC state; the caller keeps and wipes its own copy.
  static StorageResult<std::unique_ptr<AuditLog>> open(const AuditLogOptions& options,
                                                       std::span<const std::uint8_t, 32> audit_key);

  // Flushes the last header rewrite; a log still marked as created by this open
  // deletes its files (the database it belonged to was never created).
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  StorageResult<void> append(std::uint16_t kind, std::span<const std::uint8_t> detail);
  // Appends the close record (kind 3) and flushes the header's entry count.
  StorageResult<void> close();
  void mark_first_entry_written();

  const std::string& path() const { return path_; }
  std::uint32_t version() const;
  std::uint64_t last_sequence() const;
  std::uint64_t entry_count() const;
  AuditChain chain() const;
  bool poisoned() const;
  bool created_by_this_open() const;

 private:
  friend class AuditLogUpgrade;

  AuditLog(const AuditLogOptions& options, std::span<const std::uint8_t, 32> audit_key);

  StorageResult<void> create_new(const AuditLogOptions& options);
  StorageResult<void> open_existing(const AuditLogOptions& options);
  StorageResult<void> resume_from_generations();
  StorageResult<void> append_locked(std::uint16_t kind, std::span<const std::uint8_t> detail);
  StorageResult<void> rotate_locked();
  void delete_created_files();

  mutable std::mutex mutex_;
  platform::File live_;
  std::string path_;
  std::uint64_t rotate_at_bytes_;
  std::uint32_t max_rotated_files_;
  crypto::HmacSha256 keyed_;
  AuditChain chain_{};
  std::uint64_t last_sequence_ = 0;
  std::uint64_t entry_count_ = 0;
  std::uint64_t database_file_id_;
  std::uint64_t created_at_ = 0;
  std::uint32_t version_ = 2;
  bool poisoned_ = false;
  bool created_by_this_open_ = false;
  AuditFaultHook hook_;
};

// With no log (auditing off) it does nothing and succeeds.
StorageResult<void> append_audit_entry(AuditLog* log, std::uint16_t kind,
                                       std::span<const std::uint8_t> detail);

}  // namespace keldorn
