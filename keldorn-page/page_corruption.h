// The failure a page reader returns for bytes that break the page format: the database
// is reported corrupted, and the page is left as it is.
#pragma once

#include <expected>

#include "keldorn-base/storage_error.h"

namespace keldorn::page {

inline std::unexpected<StorageError> corrupted() {
  return std::unexpected(StorageError::database_corrupted());
}

}  // namespace keldorn::page
