/*
 * Wraps the storage layer's interruption error as the SqlError that cancelled work returns.
 */
#include "keldorn-sql/json/cancellation_poll.h"

namespace keldorn::sql {

SqlError interrupted_error() {
  return SqlError::storage(StorageError::interrupted());
}

}  // namespace keldorn::sql
