// The work limit on one join's output: the bytes its rows hold, each row its vector and
// its values (a copied value shares its payload, so only its own 32 bytes count). A join
// whose rows would pass it fails with "join output bytes exceeds the work limit of
// 1073741824" (unsupported) instead of growing until the process runs out of memory;
// one without keys or condition knows its row count before it starts and fails then.
// An allocation that fails while the rows grow fails the join with "join output exceeds
// the memory available" (unsupported).
#pragma once

#include <cstddef>
#include <cstdint>

#include "keldorn-sql/executor/join/join_projection.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

inline constexpr std::uint64_t kJoinOutputByteLimit = std::uint64_t{1} << 30;

class JoinOutputLimit {
 public:
  explicit JoinOutputLimit(std::size_t row_width, std::uint64_t byte_limit = kJoinOutputByteLimit);
  // Rows of both widths, or of the projection's picks.
  JoinOutputLimit(const JoinProjection* projection, std::size_t left_width, std::size_t right_width,
                  std::uint64_t byte_limit);

  // Fails once a join holding `rows` rows may not add another.
  SqlResult<void> admit_one_more(std::size_t rows) const {
    if (rows < max_rows_) return {};
    return std::unexpected(exceeded());
  }
  // Fails when `count` rows pass the limit.
  SqlResult<void> admit_count(std::uint64_t count) const {
    if (count <= max_rows_) return {};
    return std::unexpected(exceeded());
  }
  // Fails when every row of `left` pairs with every row of `right` past the limit.
  SqlResult<void> admit_product(std::uint64_t left, std::uint64_t right) const {
    if (left == 0 || right <= max_rows_ / left) return {};
    return std::unexpected(exceeded());
  }
  SqlError exceeded() const;

 private:
  std::uint64_t byte_limit_;
  std::uint64_t max_rows_;
};

// The error of an allocation that failed while a join's rows grew.
SqlError join_memory_exhausted();

}  // namespace keldorn::sql
