/*
 * Checks options without touching any file and returns the first failure.
 */
#include "keldorn/database_options.h"

namespace keldorn {

StorageResult<void> check_database_options(const DatabaseOptions& options, bool has_passphrase) {
  if (options.cache_size == 0) {
    return std::unexpected(StorageError::io("cache_size must be at least 1 page",
                                            platform::OsErrorKind::InvalidInput));
  }
  // Zero generations is refused only while auditing is on; with audit_enabled false and
  // max_rotated_files 0, the check goes on to the passphrase.
  if (options.audit_enabled && options.max_rotated_files == 0) {
    return std::unexpected(StorageError::io("audit max_rotated_files must be at least 1",
                                            platform::OsErrorKind::InvalidInput));
  }
  if (!has_passphrase) return std::unexpected(StorageError::passphrase_required());
  return {};
}

}  // namespace keldorn
