// Rotating the live audit log: the live file becomes generation 1, older generations
// move up by one, those beyond the retention are dropped, and a fresh live file
// continues the chain. The moves run as a small journaled transaction in the work
// directory beside the log: an authenticated "prepared" record before anything moves,
// a "committed" record after everything has moved. A failure before the commit point
// is rolled back at once; a crash anywhere is resolved by the next append or open.
#pragma once

#include <cstdint>
#include <string>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn/audit_error.h"
#include "keldorn/audit_format.h"
#include "keldorn/audit_rotation_record.h"
#include "platform/file.h"

namespace keldorn {

struct AuditRotationRequest {
  std::string live_path;
  // The new live file's header: the live file's version and database id, the current
  // time, no entries, and the old file's last tag as seed (version 2) or zeros.
  AuditHeader new_header;
  std::uint32_t retention = 3;
};

// A rotation past its commit point: the new live file is open, the old names are
// published, and only the clean-up of the work directory is left.
struct CommittedAuditRotation {
  platform::File new_live;
  RotationRecord record;
};

// Runs the staging protocol up to and including the committed record. Every failure
// before the commit point rolls back; when the roll-back fails too the error is
// "audit rotation failed ({}); rollback also failed ({})".
StorageResult<CommittedAuditRotation> commit_audit_rotation(const AuditRotationRequest& request,
                                                            const crypto::HmacSha256& keyed,
                                                            const AuditFaultHook& hook = {});

}  // namespace keldorn
