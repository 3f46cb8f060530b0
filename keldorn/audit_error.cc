/*
 * Wraps platform failures and the log's own messages as I/O storage errors, and joins two errors
 * into one when a clean-up fails as well.
 */
#include "keldorn/audit_error.h"

#include <fmt/format.h>

namespace keldorn {

StorageError audit_error(std::string message, platform::OsErrorKind kind) {
  return StorageError::io(std::move(message), kind);
}

StorageError audit_error(const platform::PlatformError& error) {
  return StorageError::io(error);
}

std::string audit_error_text(const StorageError& error) {
  if (error.kind() == StorageErrorKind::Io) return error.text();
  return error.message();
}

// The kinds of both errors are dropped; only their texts survive, inside the message.
StorageError audit_double_failure(std::string_view what, const StorageError& first,
                                  std::string_view also, const StorageError& second) {
  return audit_error(fmt::format("{} ({}); {} also failed ({})", what, audit_error_text(first),
                                 also, audit_error_text(second)),
                     platform::OsErrorKind::Other);
}

StorageResult<void> audit_fault_point(const AuditFaultHook& hook, std::string_view step) {
  // The hook is tested first because calling an empty std::function throws.
  if (hook && hook(step))
    return std::unexpected(
        audit_error(fmt::format("injected fault at {}", step), platform::OsErrorKind::Other));
  return {};
}

}  // namespace keldorn
