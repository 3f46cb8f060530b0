// How the audit log reports failures: every failure is the storage error kind `Io`,
// carrying either the platform's error (its kind and text) or one of the log's own
// fixed messages. The log's own messages are, unless stated, about files that do not
// hold what the log wrote, hence invalid data by default.
// Also the fault hook through which tests make a chosen step fail or crash.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "keldorn-base/storage_error.h"
#include "platform/platform_error.h"

namespace keldorn {

// One of the audit log's own messages.
StorageError audit_error(std::string message,
                         platform::OsErrorKind kind = platform::OsErrorKind::InvalidData);
// A platform failure, its kind and text unchanged.
StorageError audit_error(const platform::PlatformError& error);

// The bare text of an error as it is quoted inside a combined message: the I/O text
// for `Io`, the full message for every other kind.
std::string audit_error_text(const StorageError& error);

// "{what} ({first}); {also} also failed ({second})", the shape of every message that
// reports a failure followed by a failed clean-up; of kind other, since neither half
// alone says what went wrong.
StorageError audit_double_failure(std::string_view what, const StorageError& first,
                                  std::string_view also, const StorageError& second);

// Called with a step name before the step runs; returning true makes the step fail
// with "injected fault at {step}". Tests use it to fail a step, or end the process
// there (a crash) and inspect what the next open finds. Empty in production.
using AuditFaultHook = std::function<bool(std::string_view step)>;

StorageResult<void> audit_fault_point(const AuditFaultHook& hook, std::string_view step);

}  // namespace keldorn
