// NUMNODE: the number of nodes of a stored tsquery, every lexeme, AND, OR, NOT and
// phrase node counting one. Decoding errors pass on; with a flag, the walk reads it
// every 256 nodes.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<std::uint64_t> tsquery_node_count(std::span<const std::uint8_t> bytes,
                                            const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
