/*
 * Walks, for each left row, the candidates a key index offers among the right rows and tests each
 * one before it counts as a match. The test is either equality of the key pairs or the whole ON
 * condition on the combined row. With keys only, the newest match is held back one step so that
 * the last one can take over the left row's storage. Marks set on matched right rows drive the
 * closing pass of RIGHT and FULL joins.
 */
#include "keldorn-sql/executor/join/hash_join.h"

#include <utility>

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/join/join_type_rows.h"
#include "keldorn-sql/types/condition_truth.h"

namespace keldorn::sql {
SqlResult<std::vector<Row>> hash_join(std::vector<Row> left, std::span<const Row> right,
                                      const JoinInputs& in, const JoinKeySpec& spec,
                                      const JoinKeyIndex& index, CancellationPoll& poll) {
  const bool keys_only = spec.keys_only;
  const JoinProjection* projection = keys_only ? in.projection : nullptr;
  // Sized only for joins that pad right rows; elsewhere it is empty, which the loop tests before
  // marking.
  std::vector<std::uint8_t> matched(pads_right(in.join_type) ? right.size() : 0, 0);
  const JoinOutputLimit limit(projection, in.left_width, in.right_width, in.output_byte_limit);
  std::vector<Row> out;
  out.reserve(left.size());
  EvalContext context;
  context.columns = in.joined_columns;
  context.cancel = poll.flag();
  Row combined;
  ProbeCasts casts;

  for (Row& l : left) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    auto candidates = join_key_candidates(index, l, spec, right, poll, &casts);
    if (!candidates) return std::unexpected(std::move(candidates.error()));
    bool any = false;
    // The last match is unknown until the walk ends, since later candidates may fail the test.
    // With matches 3, 7 and 8, finding 7 writes 3 with a copy of the left row, finding 8 writes 7,
    // and 8 takes the row itself after the walk.
    std::uint32_t pending = JoinKeyIndex::kEnd;
    for (JoinKeyIndex::Walk walk(index, *candidates); !walk.done(); walk.advance()) {
      const std::uint32_t r = walk.row();
      if (auto s = poll.step(); !s) return std::unexpected(s.error());
      if (keys_only) {
        // The index offers candidates, not proven matches, so the keys are compared here.
        auto eq = join_keys_equal(l, right[r], spec, candidates->probe_cast ? &casts : nullptr);
        if (!eq) return std::unexpected(std::move(eq.error()));
        if (!*eq) continue;
        // The pending match is a row held too.
        const std::size_t held = out.size() + (pending != JoinKeyIndex::kEnd ? 1 : 0);
        if (auto admitted = limit.admit_one_more(held); !admitted) {
          return std::unexpected(std::move(admitted.error()));
        }
        if (pending != JoinKeyIndex::kEnd) {
          out.push_back(
              project_join_row(&l, &right[pending], in.left_width, in.right_width, projection));
        }
        pending = r;
      } else {
        // Built without a projection because ON may read any column of either side.
        combined = project_join_row(&l, &right[r], in.left_width, in.right_width, nullptr);
        if (in.on != nullptr && *in.on) {
          context.row = combined;
          auto keep = eval_expr(**in.on, EvalCall{context, in.applier});
          if (!keep) return std::unexpected(std::move(keep.error()));
          if (!condition_truth(*keep)) continue;
        }
        if (auto admitted = limit.admit_one_more(out.size()); !admitted) {
          return std::unexpected(std::move(admitted.error()));
        }
        out.push_back(std::move(combined));
      }
      // Reached only by candidates that passed their test, so a rejected one neither stops the
      // padding of the left row nor marks the right row.
      any = true;
      if (!matched.empty()) matched[r] = 1;
    }
    // With a residual condition `pending` is never set, and `any` alone decides whether the left
    // row is padded. It has only been copied from until here, so it can be consumed.
    if (pending != JoinKeyIndex::kEnd) {
      out.push_back(project_join_row_consuming_left(std::move(l), &right[pending], in.right_width,
                                                    projection));
    } else if (!any && pads_left(in.join_type)) {
      out.push_back(
          project_join_row_consuming_left(std::move(l), nullptr, in.right_width, projection));
    }
  }
  // Lets go of the left rows before the closing pass adds more output.
  left.clear();

  if (pads_right(in.join_type)) {
    for (std::size_t r = 0; r < right.size(); ++r) {
      if (auto s = poll.step(); !s) return std::unexpected(s.error());
      if (matched[r]) continue;
      out.push_back(
          project_join_row(nullptr, &right[r], in.left_width, in.right_width, projection));
    }
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace keldorn::sql
