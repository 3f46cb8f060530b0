/*
 * Encodes the row into the caller's buffer at the first successful call and hands out a view of
 * that buffer from then on; a failed encode leaves encoded_ false, so the next call tries again.
 */
#include "keldorn-sql/executor/helpers/proposed_row.h"

#include "keldorn-sql/executor/helpers/stored_row.h"

namespace keldorn::sql {

SqlResult<std::span<const std::uint8_t>> ProposedRow::bytes() {
  if (!encoded_) {
    if (auto encoded = encode_stored_row(*table_, values_, *buffer_); !encoded) {
      return std::unexpected(encoded.error());
    }
    encoded_ = true;
  }
  return std::span<const std::uint8_t>(*buffer_);
}

}  // namespace keldorn::sql
