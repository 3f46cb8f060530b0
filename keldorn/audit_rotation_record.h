// The two authenticated records of a rotation: "prepared", written before any file
// moves, and "committed", written once every file has moved. Both hold the rotation
// id, the time, the retention and the generations that existed before the rotation,
// sealed with HMAC-SHA256 under the audit key, so recovery never acts on a forged or
// damaged journal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn/audit_error.h"

namespace keldorn {

struct RotationRecord {
  std::uint64_t rotation_id = 0;
  std::uint64_t time = 0;
  std::uint32_t retention = 0;
  // 0, 1, ..., n - 1.
  std::vector<std::uint32_t> generations;

  bool operator==(const RotationRecord&) const = default;
};

enum class RotationRecordKind { Prepared, Committed };

inline constexpr std::uint64_t kRotationRecordMaxSize = 16777216;

// "prepared" or "committed" inside the work directory, and their temporaries.
std::string rotation_record_path(const std::string& work_dir, RotationRecordKind kind);
std::string rotation_record_temp_path(const std::string& work_dir, RotationRecordKind kind);

std::vector<std::uint8_t> encode_rotation_record(const RotationRecord& record,
                                                 RotationRecordKind kind,
                                                 const crypto::HmacSha256& keyed);

// Writes through an exclusively created temporary file, flushed, renamed into place,
// with the work directory synced after the create and after the rename.
StorageResult<void> write_rotation_record(const std::string& work_dir, RotationRecordKind kind,
                                          const RotationRecord& record,
                                          const crypto::HmacSha256& keyed,
                                          const AuditFaultHook& hook = {});

// Nothing when the record does not exist; an error when it exists but is not a valid,
// authentic record of the expected kind.
StorageResult<std::optional<RotationRecord>> read_rotation_record(const std::string& work_dir,
                                                                  RotationRecordKind kind,
                                                                  const crypto::HmacSha256& keyed);

}  // namespace keldorn
