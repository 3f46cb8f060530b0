// Checking audit logs end to end. `verify_audit_file` checks one file: every entry's
// tag against the chain and consecutive sequence numbers; a torn tail alone does not
// break a file, but a complete entry found behind damage does. `verify_audit_log`
// checks the live log and every kept generation as one chain: each file on its own,
// then the links between them (sequence numbers continue, a version-2 file's seed is
// its predecessor's last tag, every header names the same database) and that no
// file lost entries its header counts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn/audit_format.h"

namespace keldorn {

struct AuditVerification {
  bool clean = true;
  // When not clean: the sequence of the offending entry; for a complete entry behind
  // damage, the sequence expected next (1 when none had verified).
  std::uint64_t broken_at = 0;
  std::uint64_t entry_count = 0;
  bool has_entries = false;
  std::uint64_t first_sequence = 0;
  std::uint64_t last_sequence = 0;
  // The last verified tag, or the starting chain when none verified.
  AuditChain final_chain{};
  AuditHeader header;
};

StorageResult<AuditVerification> verify_audit_file(const std::string& path,
                                                   std::span<const std::uint8_t, 32> audit_key);
StorageResult<AuditVerification> verify_audit_file(const std::string& path,
                                                   const crypto::HmacSha256& keyed);

enum class AuditChainProblem {
  None,
  // An entry's tag or sequence inside one file, or a complete entry behind damage.
  BrokenEntry,
  // The file's header names another database than the live log (or the expected id).
  ForeignDatabase,
  // Sequence numbers do not continue from the older file.
  SequenceGap,
  // A version-2 file's seed is not the older file's last tag.
  SeedMismatch,
  // The header counts more entries than verified: entries were cut away.
  MissingEntries,
};

struct AuditFileReport {
  std::uint32_t generation = 0;
  std::string path;
  AuditVerification verification;
};

struct AuditLogVerification {
  bool clean = true;
  AuditChainProblem problem = AuditChainProblem::None;
  // When not clean: the generation (0 the live file) and the entry sequence where the
  // chain broke (for a break between files or at a cut tail, the sequence expected next).
  std::uint32_t broken_generation = 0;
  std::uint64_t broken_at = 0;
  std::uint64_t entry_count = 0;
  bool has_entries = false;
  std::uint64_t first_sequence = 0;
  std::uint64_t last_sequence = 0;
  // Oldest first, up to the file where the chain broke.
  std::vector<AuditFileReport> files;
};

// `live_path` is the live log (the database path with ".keldorn-audit" appended).
// Refuses to judge while a rotation or upgrade is unresolved, since the files are then
// mid-move; opening the database resolves both.
StorageResult<AuditLogVerification> verify_audit_log(
    const std::string& live_path, std::span<const std::uint8_t, 32> audit_key,
    std::optional<std::uint64_t> expected_database_file_id = std::nullopt);

}  // namespace keldorn
