// What a join type emits for a row without a partner: the NULL-padded rows of either
// side, and whether every output row holds a row of the first table.
#pragma once

#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

// An unmatched left row is emitted, padded with NULLs on the right.
inline bool pads_left(JoinType t) {
  return t == JoinType::Left || t == JoinType::FullOuter;
}

// An unmatched right row is emitted, padded with NULLs on the left.
inline bool pads_right(JoinType t) {
  return t == JoinType::Right || t == JoinType::FullOuter;
}

// Every output row holds a row of the first table (no padding stands in its place), so
// a filter on the first table alone may narrow its read.
inline bool keeps_every_first_row(JoinType t) {
  return !pads_right(t);
}

}  // namespace keldorn::sql
