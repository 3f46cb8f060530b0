// The number of lexeme entries of a stored tsvector (LENGTH of a tsvector). Empty
// bytes are "empty tsvector", fewer than five "truncated tsvector header"; a damaged
// entry gives the entry reader's error. With a flag, it is read before decoding, before
// every 256th entry and after the last.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<std::uint64_t> tsvector_entry_count(std::span<const std::uint8_t> bytes,
                                              const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
