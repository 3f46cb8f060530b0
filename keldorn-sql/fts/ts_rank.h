// The two rank scores of a document (tsvector bytes) against a query (tsquery bytes),
// over the fixed class weights D 0.1, C 0.2, B 0.4, A 1.0.
//   ts_rank: each lexeme under an even number of Nots adds (weights of its matched
//   occurrences) x (1 + ln(1 + their count)).
//   ts_rank_cd: the best cover density: the weight of a stretch of text that holds
//   every query lexeme not under a Not, over the stretch's length; 0 when a term is
//   missing (and then no normalisation).
// Both then apply the normalisation bits 1, 2, 8, 16 and 32 in that order; other bits
// do nothing.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<Value> ts_rank_score(std::span<const std::uint8_t> tsvector,
                               std::span<const std::uint8_t> tsquery, std::uint64_t normalization,
                               const buffer::CancelFlag* cancel);

SqlResult<Value> ts_rank_cd_score(std::span<const std::uint8_t> tsvector,
                                  std::span<const std::uint8_t> tsquery,
                                  std::uint64_t normalization, const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
