// Finishing or undoing a rotation that was interrupted. The records in the work
// directory decide: none means nothing had moved yet (clean up), "prepared" alone
// means files may be half moved (roll back to the old names), "committed" means every
// file had moved (verify the result against the record, then clean up). Each action
// can itself be interrupted and is finished by the next resolution.
#pragma once

#include <string>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn/audit_rotation_record.h"

namespace keldorn {

// Called at the start of every append, when a log is opened and when a log created by
// an unfinished open is dropped. Nothing to do when the work directory is absent.
StorageResult<void> resolve_rotation_work(const std::string& live_path,
                                          const crypto::HmacSha256& keyed,
                                          const AuditFaultHook& hook = {});

StorageResult<void> roll_back_rotation(const std::string& live_path, const RotationRecord& record);

StorageResult<void> verify_committed_rotation(const std::string& live_path,
                                              const RotationRecord& record);
StorageResult<void> clean_committed_rotation(const std::string& live_path,
                                             const AuditFaultHook& hook = {});
StorageResult<void> finish_committed_rotation(const std::string& live_path,
                                              const RotationRecord& record,
                                              const AuditFaultHook& hook = {});

// Removes a work directory that holds no record; the live log must exist.
StorageResult<void> clean_rotation_work(const std::string& live_path);

}  // namespace keldorn
