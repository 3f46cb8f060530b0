/*
 * Computes one aggregate value per position of a partition. window_aggregate picks a Walk from the
 * shape of the frame, and the walk feeds values into an Accumulator for COUNT, SUM and AVG or an
 * Extreme for MIN and MAX. Run carries the input, the function kind and a poll counter shared by
 * the nested loops. The incremental walks remember how far they have read and rely on frame bounds
 * that do not move back from one position to the next; over_range starts from nothing and has no
 * such need.
 */
#include "keldorn-sql/executor/window/window_aggregates.h"

#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "keldorn-sql/eval/functions/type_errors.h"
#include "keldorn-sql/executor/aggregate/aggregate_call.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

// Running state for COUNT, SUM and AVG. Integers and Reals are summed apart so that integers stay
// exact until finish combines them; COUNT touches value_count_ alone.
class Accumulator {
 public:
  Accumulator(bool count, bool average, bool count_rows)
      : count_(count), average_(average), count_rows_(count_rows) {}

  SqlResult<void> accumulate(const Value& v) {
    if (count_) {
      // COUNT without an argument must count nulls too, since its values are all null
      // placeholders. This comes before the type check, so COUNT accepts any type.
      if (count_rows_ || !v.is_null()) ++value_count_;
      return {};
    }
    if (v.is_null()) return {};
    if (v.tag() == ValueTag::Integer) {
      // A running total may leave the 64-bit range and come back; only the total seen by finish is
      // checked.
      int_sum_ += v.as_integer();
    } else if (v.tag() == ValueTag::Real) {
      real_sum_ += v.as_real();
      ++real_count_;
    } else {
      return type_mismatch("numeric", v);
    }
    ++value_count_;
    return {};
  }

  // False when the value cannot be taken out exactly (a Real among other Reals).
  bool retract(const Value& v) {
    // Expects a value that was accumulated earlier and is still included. On false nothing has
    // changed, and the caller has to rebuild the state.
    if (count_) {
      if (count_rows_ || !v.is_null()) --value_count_;
      return true;
    }
    if (v.is_null()) return true;
    if (v.tag() == ValueTag::Integer) {
      int_sum_ -= v.as_integer();
    } else {
      // Subtracting doubles does not undo an addition: 1e16 + 1.0 rounds to 1e16, so taking 1e16
      // out again would leave 0 instead of 1. The sole Real can go exactly by resetting the sum to
      // zero.
      if (real_count_ != 1) return false;
      real_sum_ = 0.0;
      real_count_ = 0;
    }
    --value_count_;
    return true;
  }

  // Leaves the state unchanged, so a walk can call it at each position and carry on. With no
  // non-null value, COUNT gives 0 and the others give null.
  SqlResult<Value> finish() const {
    if (count_) return Value::integer(value_count_);
    if (value_count_ == 0) return Value::null();
    if (average_) {
      double total = static_cast<double>(int_sum_);
      if (real_count_ > 0) total += real_sum_;
      return Value::real(total / static_cast<double>(value_count_));
    }
    // One Real in the frame makes the sum Real: 1 and 2.0 give 3.0. The overflow check therefore
    // applies to all-integer sums.
    if (real_count_ == 0) {
      if (int_sum_ > std::numeric_limits<std::int64_t>::max() ||
          int_sum_ < std::numeric_limits<std::int64_t>::min()) {
        return std::unexpected(SqlError::integer_overflow());
      }
      return Value::integer(static_cast<std::int64_t>(int_sum_));
    }
    return Value::real(static_cast<double>(int_sum_) + real_sum_);
  }

 private:
  bool count_;
  bool average_;
  bool count_rows_;
  __int128 int_sum_ = 0;
  double real_sum_ = 0.0;
  std::int64_t real_count_ = 0;
  std::int64_t value_count_ = 0;
};

// Keeps the best value so far and ignores nulls, so it stays null until a non-null value arrives.
// The strict comparison lets the earliest of equal values win.
class Extreme {
 public:
  Extreme(bool want_min, std::uint8_t collation) : want_min_(want_min), collation_(collation) {}
  void take(const Value& v) {
    if (v.is_null()) return;
    if (current_.is_null() || better(v, current_)) current_ = v;
  }
  void reset() { current_ = Value::null(); }
  const Value& current() const { return current_; }
  // Strictly smaller (MIN) or strictly larger (MAX).
  bool better(const Value& v, const Value& than) const {
    const auto order = compare_values_collated(collation_, v, than);
    return want_min_ ? order < 0 : order > 0;
  }

 private:
  bool want_min_;
  std::uint8_t collation_;
  Value current_;
};

// The deque gives the frame's extreme only when the values order consistently.
bool deque_allowed(std::span<const Value> values, const buffer::CancelFlag* cancel,
                   SqlResult<void>& polled) {
  // Reals and integers are each fine alone; the deque is refused when Reals meet an integer that a
  // double cannot hold. 9007199254740993, for one, becomes 9007199254740992.
  bool has_real = false;
  bool has_inexact_integer = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(cancel)) {
      // Tells a cancellation apart from a plain refusal, as both return false.
      polled = std::unexpected(interrupted_error());
      return false;
    }
    const Value& v = values[i];
    if (v.tag() == ValueTag::Array) return false;
    if (v.tag() == ValueTag::Real) {
      // Only NaN differs from itself.
      if (v.as_real() != v.as_real()) return false;
      has_real = true;
    } else if (v.tag() == ValueTag::Integer) {
      const std::int64_t x = v.as_integer();
      const double d = static_cast<double>(x);
      // The range tests come before the cast back because the largest 64-bit integers round up to
      // 2^63, and converting that to int64 is undefined. Integers this near the limits count as
      // inexact even if they are not.
      has_inexact_integer =
          has_inexact_integer || d >= 9.2e18 || d <= -9.2e18 || static_cast<std::int64_t>(d) != x;
    }
    if (has_real && has_inexact_integer) return false;
  }
  return true;
}

enum class Walk { Whole, Growing, Sliding, Deque, PerRow };

Walk choose_walk(const ResolvedFrame& frame, bool extreme) {
  if (frame.kind == ResolvedFrame::Kind::Range) {
    if (frame.start_unbounded && frame.end_unbounded) return Walk::Whole;
    // Also taken by a RANGE frame with a bounded start; walk_growing then starts again whenever
    // the beginning moves.
    if (!frame.end_unbounded) return Walk::Growing;
    return Walk::PerRow;
  }
  if (!frame.start_offset && !frame.end_offset) return Walk::Whole;
  // With an unbounded start no row leaves the frame, so a running MIN or MAX is enough.
  if (!frame.start_offset) {
    if (extreme) return Walk::Growing;
    return frame.sliding ? Walk::Sliding : Walk::PerRow;
  }
  if (!frame.sliding) return Walk::PerRow;
  return extreme ? Walk::Deque : Walk::Sliding;
}

struct Run {
  const WindowAggregateInput& in;
  CancellationPoll poll;
  bool extreme = false;
  bool want_min = false;

  Accumulator fresh() const {
    return Accumulator(in.name == "COUNT", in.name == "AVG",
                       in.name == "COUNT" && !in.has_argument);
  }
  Extreme fresh_extreme() const { return Extreme(want_min, in.collation); }
  FrameExtent extent(std::size_t p) const {
    return frame_extent(*in.frame, p, in.values.size(), in.peers);
  }
};

// Aggregates the half-open range [begin, end) from scratch; an empty range gives 0 for COUNT and
// null otherwise.
SqlResult<Value> over_range(Run& run, std::size_t begin, std::size_t end) {
  if (run.extreme) {
    Extreme e = run.fresh_extreme();
    for (std::size_t q = begin; q < end; ++q) {
      if (auto s = run.poll.step(); !s) return std::unexpected(s.error());
      e.take(run.in.values[q]);
    }
    return e.current();
  }
  Accumulator a = run.fresh();
  for (std::size_t q = begin; q < end; ++q) {
    if (auto s = run.poll.step(); !s) return std::unexpected(s.error());
    if (auto added = a.accumulate(run.in.values[q]); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  return a.finish();
}

// Adds just the rows past the previous end. For values 5, 3, 4 with extents [0,2), [0,2), [0,3)
// the sums are 8, 8, 12, and position 1 adds nothing.
SqlResult<void> walk_growing(Run& run, std::vector<Value>& out) {
  std::size_t prev_begin = 0, prev_end = 0;
  Accumulator a = run.fresh();
  Extreme e = run.fresh_extreme();
  for (std::size_t p = 0; p < out.size(); ++p) {
    if (auto s = run.poll.step(); !s) return s;
    const FrameExtent x = run.extent(p);
    std::size_t from = std::max(prev_end, x.begin);
    // A moved beginning discards the state: were the last extent [2,3), the result there would be
    // 4.
    if (x.begin != prev_begin) {
      a = run.fresh();
      e.reset();
      from = x.begin;
    }
    for (std::size_t q = from; q < x.end; ++q) {
      if (auto s = run.poll.step(); !s) return s;
      if (run.extreme) {
        e.take(run.in.values[q]);
      } else if (auto added = a.accumulate(run.in.values[q]); !added) {
        return added;
      }
    }
    if (run.extreme) {
      out[p] = e.current();
    } else {
      auto v = a.finish();
      if (!v) return std::unexpected(std::move(v.error()));
      out[p] = std::move(*v);
    }
    prev_begin = x.begin;
    // Keeps the mark from falling behind what was already read, for instance on an empty frame;
    // otherwise values could be added twice.
    prev_end = std::max(x.end, from);
  }
  return {};
}

// Retracts what left and adds what entered. Values 1, 2, 3 with extents [0,1), [0,2), [1,3) give
// 1, 3, then 3 - 1 + 3 = 5.
SqlResult<void> walk_sliding(Run& run, std::vector<Value>& out) {
  std::size_t prev_begin = 0, prev_end = 0;
  Accumulator a = run.fresh();
  for (std::size_t p = 0; p < out.size(); ++p) {
    if (auto s = run.poll.step(); !s) return s;
    const FrameExtent x = run.extent(p);
    bool exact = true;
    // Bounded by prev_end so that values never added are not retracted.
    const std::size_t leave = std::min(prev_end, x.begin);
    for (std::size_t q = prev_begin; q < leave && exact; ++q) {
      if (auto s = run.poll.step(); !s) return s;
      exact = a.retract(run.in.values[q]);
    }
    std::size_t from = std::max(prev_end, x.begin);
    // Starts afresh when a Real could not be retracted or when the frames do not overlap. The
    // whole frame is then read again, including rows shared with the previous one.
    if (!exact || x.begin >= prev_end) {
      a = run.fresh();
      from = x.begin;
    }
    for (std::size_t q = from; q < x.end; ++q) {
      if (auto s = run.poll.step(); !s) return s;
      if (auto added = a.accumulate(run.in.values[q]); !added) return added;
    }
    auto v = a.finish();
    if (!v) return std::unexpected(std::move(v.error()));
    out[p] = std::move(*v);
    prev_begin = x.begin;
    prev_end = std::max(x.end, from);
  }
  return {};
}

// The deque holds candidates by rising position, none better than one before it, so the front is
// the answer. MIN over 3, 1, 2 with extents [0,1), [0,2), [1,3) gives 3, 1, 1: the 1 drops the 3,
// and the 2 waits behind it.
SqlResult<void> walk_deque(Run& run, std::vector<Value>& out) {
  const Extreme order = run.fresh_extreme();
  std::deque<std::pair<std::size_t, Value>> deque;
  std::size_t next = 0;
  for (std::size_t p = 0; p < out.size(); ++p) {
    if (auto s = run.poll.step(); !s) return s;
    const FrameExtent x = run.extent(p);
    // Skips rows already offered and rows before the frame, which later frames cannot reach
    // either.
    for (std::size_t q = std::max(next, x.begin); q < x.end; ++q) {
      if (auto s = run.poll.step(); !s) return s;
      const Value& v = run.in.values[q];
      if (v.is_null()) continue;
      while (!deque.empty() && order.better(v, deque.back().second)) deque.pop_back();
      deque.emplace_back(q, v);
    }
    while (!deque.empty() && deque.front().first < x.begin) deque.pop_front();
    out[p] = deque.empty() ? Value::null() : deque.front().second;
    next = std::max(next, x.end);
  }
  return {};
}

}  // namespace

SqlResult<std::vector<Value>> window_aggregate(const WindowAggregateInput& input) {
  Run run{input, CancellationPoll(input.cancel)};
  run.extreme = input.name == "MIN" || input.name == "MAX";
  run.want_min = input.name == "MIN";
  std::vector<Value> out(input.values.size());
  if (out.empty()) return out;
  if (auto s = run.poll.check(); !s) return std::unexpected(s.error());
  Walk walk = choose_walk(*input.frame, run.extreme);
  if (walk == Walk::Deque) {
    SqlResult<void> polled;
    // PerRow costs more but compares within one frame at a time, so it does not depend on a
    // consistent order across the partition.
    if (!deque_allowed(input.values, input.cancel, polled)) walk = Walk::PerRow;
    if (!polled) return std::unexpected(std::move(polled.error()));
  }
  SqlResult<void> done;
  switch (walk) {
    case Walk::Whole: {
      auto v = over_range(run, 0, out.size());
      if (!v) return std::unexpected(std::move(v.error()));
      for (Value& slot : out) slot = *v;
      return out;
    }
    case Walk::Growing:
      done = walk_growing(run, out);
      break;
    case Walk::Sliding:
      done = walk_sliding(run, out);
      break;
    case Walk::Deque:
      done = walk_deque(run, out);
      break;
    case Walk::PerRow:
      for (std::size_t p = 0; p < out.size(); ++p) {
        const FrameExtent x = run.extent(p);
        auto v = over_range(run, x.begin, x.end);
        if (!v) return std::unexpected(std::move(v.error()));
        out[p] = std::move(*v);
      }
      break;
  }
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

}  // namespace keldorn::sql
