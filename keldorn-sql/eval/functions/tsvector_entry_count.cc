/*
 * Walks a stored tsvector to its end to validate it, then returns the reader's own entry count.
 */
#include "keldorn-sql/eval/functions/tsvector_entry_count.h"

#include "keldorn-sql/fts/tsvector_reader.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

SqlResult<std::uint64_t> tsvector_entry_count(std::span<const std::uint8_t> bytes,
                                              const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  auto reader = TsVectorReader::open(bytes);
  if (!reader) return std::unexpected(std::move(reader.error()));
  // Every entry is read so that a damaged one is reported rather than counted.
  for (std::uint64_t i = 0;; ++i) {
    // The test also passes at i = 0, so the flag is read again once the header has been opened.
    if (i % 256 == 0 && buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    auto entry = reader->next_tsvector_entry();
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!entry->has_value()) break;
  }
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  // The loop index only paces the polling; the result is taken from the reader.
  return reader->entry_count();
}

}  // namespace keldorn::sql
