#include "keldorn-sql/eval/functions/tsvector_entry_count.h"

#include "keldorn-sql/json/cancellation_poll.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

SqlResult<std::uint64_t> tsvector_entry_count(std::span<const std::uint8_t> bytes,
                                              const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  if (bytes.empty()) return std::unexpected(SqlError::invalid_value("empty tsvector"));
  if (bytes.size() < 5)
    return std::unexpected(SqlError::invalid_value("truncated tsvector header"));
  return std::unexpected(not_available_yet("reading tsvector entries", "expression evaluation"));
}

}  // namespace keldorn::sql
