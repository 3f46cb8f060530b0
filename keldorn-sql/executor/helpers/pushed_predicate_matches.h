// The pushed-down predicate of a plan tested on one stored entry (key bytes, row bytes):
// only the tested column is read, from the key or straight from its cell, and compared
// through the evaluator's own operators, so an entry matches exactly when the WHERE the
// predicate came from holds for its decoded row, and fails with the error that WHERE
// would give. An INTEGER cell or key against an INTEGER constant is compared in line.
// A row stored before the column existed reads the predicate's missing value.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/planner/key_predicate.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<bool> pushed_compare_matches(const KeyPredicate& predicate,
                                       std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> row,
                                       const buffer::CancelFlag* cancel);

SqlResult<bool> pushed_between_matches(const KeyRange& range, std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> row,
                                       const buffer::CancelFlag* cancel);

// Either of the above; every entry matches an empty predicate.
SqlResult<bool> pushed_predicate_matches(const PushedPredicate& pushed,
                                         std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> row,
                                         const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
