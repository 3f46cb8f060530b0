/*
 * Builds joined rows, either as left values followed by right values or as the picks of a
 * projection. needed_column_set turns joined positions into picks and works out what they permit;
 * the consuming variants use those flags to rework the left row in place or move values out of it,
 * and otherwise copy.
 */
#include "keldorn-sql/executor/join/join_projection.h"

#include <unordered_set>
#include <utility>

namespace keldorn::sql {

JoinProjection needed_column_set(std::span<const std::size_t> positions, std::size_t left_width) {
  JoinProjection plan;
  plan.picks.reserve(positions.size());
  for (std::size_t p : positions) {
    // With left width 3, positions {1, 2, 4} become left 1, left 2 and right 1, giving a
    // `left_count` of 2.
    plan.picks.push_back(p < left_width ? JoinPick{p, false} : JoinPick{p - left_width, true});
  }
  while (plan.left_count < plan.picks.size() && !plan.picks[plan.left_count].from_right) {
    ++plan.left_count;
  }
  plan.ordered = true;
  // A left pick after a right one, or a leading left index that does not rise, clears `ordered`:
  // an in-place rewrite could then overwrite a value before it is read.
  for (std::size_t i = 0; i < plan.picks.size(); ++i) {
    if (i >= plan.left_count && !plan.picks[i].from_right) plan.ordered = false;
    if (i > 0 && i < plan.left_count && plan.picks[i].index <= plan.picks[i - 1].index) {
      plan.ordered = false;
    }
  }
  std::unordered_set<std::size_t> seen;
  plan.distinct = true;
  for (std::size_t p : positions) {
    if (!seen.insert(p).second) plan.distinct = false;
  }
  return plan;
}

Row project_join_row(const Row* left, const Row* right, std::size_t left_width,
                     std::size_t right_width, const JoinProjection* projection) {
  Row out;
  if (projection != nullptr) {
    out.reserve(projection->picks.size());
    for (const JoinPick& pick : projection->picks) {
      const Row* side = pick.from_right ? right : left;
      out.push_back(side == nullptr ? Value::null() : (*side)[pick.index]);
    }
    return out;
  }
  out.reserve(left_width + right_width);
  if (left != nullptr) {
    out.insert(out.end(), left->begin(), left->end());
  } else {
    out.resize(left_width);
  }
  if (right != nullptr) {
    out.insert(out.end(), right->begin(), right->end());
  } else {
    out.resize(out.size() + right_width);
  }
  return out;
}

namespace {

// `right` is null for a padded (unmatched) row.
Row consume_left(Row&& left, const std::span<const Value>* right, std::size_t right_width,
                 const JoinProjection* projection) {
  if (projection == nullptr) {
    Row out = std::move(left);
    if (right != nullptr) {
      out.insert(out.end(), right->begin(), right->end());
    } else {
      out.resize(out.size() + right_width);
    }
    return out;
  }
  const auto& picks = projection->picks;
  // Enough capacity means the row never reallocates while it grows; the upper bound keeps a narrow
  // result from holding a wide buffer. Three picks reuse a capacity of 3 to 6.
  if (projection->ordered && left.capacity() >= picks.size() &&
      left.capacity() <= 2 * picks.size()) {
    for (std::size_t i = 0; i < projection->left_count; ++i) {
      // Left indexes strictly ascend, so each source slot is at or beyond its target and no value
      // still wanted is overwritten. For indexes 1 and 3, slot 1 moves to 0, then slot 3 to 1.
      // Equal slots are skipped to avoid a self-move.
      if (picks[i].index != i) left[i] = std::move(left[picks[i].index]);
    }
    // The right picks overwrite the left values no longer wanted before growing the row.
    std::size_t i = projection->left_count;
    for (; i < picks.size() && i < left.size(); ++i) {
      left[i] = right == nullptr ? Value::null() : (*right)[picks[i].index];
    }
    for (; i < picks.size(); ++i) {
      left.push_back(right == nullptr ? Value::null() : (*right)[picks[i].index]);
    }
    // Drops the left values beyond the last pick when the left row was wider than the output.
    if (left.size() > picks.size()) left.resize(picks.size());
    return std::move(left);
  }
  Row out;
  out.reserve(picks.size());
  for (const JoinPick& pick : picks) {
    if (pick.from_right) {
      out.push_back(right == nullptr ? Value::null() : (*right)[pick.index]);
    } else if (projection->distinct) {
      // Moving is right only when no position repeats; a second pick of the same one would read a
      // moved-from value.
      out.push_back(std::move(left[pick.index]));
    } else {
      out.push_back(left[pick.index]);
    }
  }
  return out;
}

}  // namespace

Row project_join_row_consuming_left(Row&& left, const Row* right, std::size_t right_width,
                                    const JoinProjection* projection) {
  // An unmatched row has no values to span, so null is passed on and `right_width` says how many
  // NULLs to append when there is no projection.
  if (right == nullptr) return consume_left(std::move(left), nullptr, right_width, projection);
  const std::span<const Value> values(*right);
  return consume_left(std::move(left), &values, right_width, projection);
}

Row project_join_row_consuming_left(Row&& left, std::span<const Value> right,
                                    const JoinProjection* projection) {
  return consume_left(std::move(left), &right, right.size(), projection);
}

}  // namespace keldorn::sql
