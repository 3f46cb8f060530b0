// tsvector || tsvector: the union of both operands' entries, positions not shifted, so
// a lexeme in both keeps the union of its (position, weight) pairs, capped at 255. The
// operands' overflow flags are not carried over: the result's comes from the merge.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<Value> concat_tsvector(std::span<const std::uint8_t> left,
                                 std::span<const std::uint8_t> right,
                                 const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
