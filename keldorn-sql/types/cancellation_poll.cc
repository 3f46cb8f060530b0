/*
 * Wraps the storage layer's interrupted error as the SqlError that CancellationPoll returns.
 */
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

SqlError interrupted_error() {
  return SqlError::storage(StorageError::interrupted());
}

}  // namespace keldorn::sql
