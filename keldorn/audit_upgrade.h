// Upgrading a version-1 audit log to version 2 in place. The new file is built as an
// image beside the log (the header rewritten with version 2 and a zero seed, the
// entries copied unchanged, since a zero seed chains exactly like a version-1 file),
// flushed and renamed over the live log. A crash before the rename leaves the image,
// which the next open removes (the live log stays authoritative); after it, the log is
// already version 2.
#pragma once

#include "keldorn-base/storage_error.h"
#include "keldorn/audit_log.h"

namespace keldorn {

class AuditLogUpgrade {
 public:
  // Requires a healthy version-1 log; failures may leave it without a live file or
  // poisoned, as the steps below describe.
  static StorageResult<void> run(AuditLog& log, const AuditFaultHook& hook = {});

  // The checks the format-flags step runs before touching anything: a healthy log,
  // no unresolved rotation and no unresolved upgrade.
  static StorageResult<void> require_healthy(const AuditLog& log);
};

}  // namespace keldorn
