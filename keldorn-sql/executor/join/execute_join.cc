/*
 * Runs one join step by trying the integer-key join where the keys allow it and falling back to
 * the general join. The left rows are moved into the first attempt and handed back if it declines,
 * so one set of rows serves both. Cancellation is tested on entry, and running out of memory in
 * either join comes back as an error result.
 */
#include "keldorn-sql/executor/join/execute_join.h"

#include <new>
#include <utility>

#include "keldorn-sql/executor/join/integer_key_join.h"
#include "keldorn-sql/executor/join/keys/join_key_index.h"

namespace keldorn::sql {

namespace {

SqlResult<std::vector<Row>> join_rows(std::vector<Row> left, std::span<const Row> right,
                                      const JoinInputs& inputs, const JoinKeySpec& spec,
                                      JoinOrdering ordering, const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  JoinInputs in = inputs;
  // A residual ON condition may read columns the projection would drop, so such joins work on full
  // rows.
  if (!spec.keys_only) in.projection = nullptr;
  if (spec.pairs.empty() && spec.keys_only) {
    // Every left row pairs with every right row: the row count is known now.
    const JoinOutputLimit limit(in.projection, in.left_width, in.right_width, in.output_byte_limit);
    // Judging the product first avoids building rows that would be refused: 1000 left and 2000
    // right rows count as 2000000 at once.
    if (auto admitted = limit.admit_product(left.size(), right.size()); !admitted) {
      return std::unexpected(std::move(admitted.error()));
    }
  }

  if (spec.keys_only && spec.pairs.size() == 1) {
    const JoinKeyPair& pair = spec.pairs.front();
    // The integer join treats a left key of another type as unmatched rather than declining, so
    // the left side must be checked here. The scan stops at the first such key.
    bool integers = true;
    for (const Row& row : left) {
      if (auto s = poll.step(); !s) return std::unexpected(s.error());
      const Value& v = row[pair.left];
      if (!v.is_null() && v.tag() != ValueTag::Integer) {
        integers = false;
        break;
      }
    }
    if (integers) {
      // Merging needs the left rows ordered by the very column being joined; an order on another
      // column does not count.
      IntegerJoinKeys keys{pair.left,
                           pair.right,
                           in.left_width,
                           in.right_width,
                           ordering.first_key_ordered && ordering.column == pair.left,
                           in.output_byte_limit};
      auto outcome =
          hash_join_integer_keys(std::move(left), right, in.join_type, keys, in.projection, poll);
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      if (outcome->joined) {
        if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
        return std::move(outcome->rows);
      }
      // `left` was moved from above, so the general join needs the rows the declined attempt gave
      // back.
      left = std::move(outcome->rows);
    }
  }

  auto index = prepare_join_keys(right, spec, poll);
  if (!index) return std::unexpected(std::move(index.error()));
  return hash_join(std::move(left), right, in, spec, *index, poll);
}

}  // namespace

SqlResult<std::vector<Row>> execute_join(std::vector<Row> left, std::span<const Row> right,
                                         const JoinInputs& inputs, const JoinKeySpec& spec,
                                         JoinOrdering ordering, const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  // The output can grow far beyond the inputs, so one handler here covers the allocations of both
  // join paths.
  try {
    return join_rows(std::move(left), right, inputs, spec, ordering, cancel);
  } catch (const std::bad_alloc&) {
    return std::unexpected(join_memory_exhausted());
  }
}

}  // namespace keldorn::sql
