// New tsvectors from a stored one: every position given one weight (setweight), only
// the positions of listed lexemes given it, lexemes compared as bytes, or every
// position dropped (strip). Entries without positions stay without. The source's
// overflow flag is not carried over.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// `weight` is the class, D 0 .. A 3.
SqlResult<Value> setweight_tsvector(std::span<const std::uint8_t> tsvector, std::uint8_t weight,
                                    const buffer::CancelFlag* cancel);

// NULL elements are skipped; an element of another kind than TEXT is refused.
SqlResult<Value> setweight_tsvector_filtered(std::span<const std::uint8_t> tsvector,
                                             std::uint8_t weight, std::span<const Value> lexemes,
                                             const buffer::CancelFlag* cancel);

SqlResult<Value> strip_tsvector(std::span<const std::uint8_t> tsvector,
                                const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
