/*
 * Folds aggregates one row at a time, keeping running totals where eval_aggregate_call keeps a
 * list of values. Each row goes through accumulate_row_in_full, which applies FILTER, argument and
 * DISTINCT and passes the value to accumulate_value; finish turns the totals into the result.
 * Errors are stored per stage rather than raised at once, so that finish can report the one the
 * list-based path would have met first. States folded over successive stretches of rows can be
 * joined with merge_later, which refuses whatever might not merge exactly.
 */
#include "keldorn-sql/executor/helpers/aggregate_state.h"

#include <limits>
#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/datetime_arithmetic.h"
#include "keldorn-sql/executor/aggregate/aggregate_call.h"
#include "keldorn-sql/types/condition_truth.h"
#include "keldorn-sql/types/data_type.h"

namespace keldorn::sql {
namespace {

SqlError state_mismatch(std::string_view expected, const Value& got) {
  return SqlError::type_mismatch(std::string(expected), fmt_data_type(value_data_type(got)));
}

}  // namespace

// COUNT without arguments becomes CountStar, while SUM with none or two has no kind. The JSON
// aggregates get none either, since there is no running state for them here.
std::optional<AggregateKind> aggregate_kind_of(std::string_view name, std::size_t arg_count) {
  if (base::ascii_iequals(name, "COUNT")) {
    if (arg_count == 0) return AggregateKind::CountStar;
    if (arg_count == 1) return AggregateKind::Count;
    return std::nullopt;
  }
  if (arg_count != 1) return std::nullopt;
  if (base::ascii_iequals(name, "SUM")) return AggregateKind::Sum;
  if (base::ascii_iequals(name, "AVG")) return AggregateKind::Avg;
  if (base::ascii_iequals(name, "MIN")) return AggregateKind::Min;
  if (base::ascii_iequals(name, "MAX")) return AggregateKind::Max;
  return std::nullopt;
}

// The states line up with specs by index and point into it, so the specs must stay in place for as
// long as the states are used.
std::vector<AggregateState> new_aggregate_accumulators(std::span<const AggregateSpec> specs) {
  std::vector<AggregateState> states;
  states.reserve(specs.size());
  for (const AggregateSpec& spec : specs) states.emplace_back(spec);
  return states;
}

AggregateState::AggregateState(const AggregateSpec& spec) : spec_(&spec) {
  // Without an argument there is no value to compare, so no set is made and DISTINCT has no effect
  // on the row count.
  if (spec.distinct && spec.argument) {
    seen_ = std::make_unique<DistinctSet>(std::vector<std::uint8_t>{spec.collation});
  }
}

// An error silences its own stage and the later ones, but earlier stages go on running. If the
// argument fails on row 1 and the FILTER on row 5, finish must report the FILTER error, as
// eval_aggregate_call does by filtering all rows first; hence the order of the early returns.
void AggregateState::accumulate_row_in_full(std::span<const Value> row,
                                            const GroupEvalScope& scope) {
  if (filter_error_) return;
  if (spec_->filter) {
    auto keep = eval_in_scope(*spec_->filter, row, scope);
    if (!keep) {
      filter_error_ = std::move(keep.error());
      return;
    }
    if (!condition_truth(*keep)) return;
  }
  if (argument_error_) return;
  if (!spec_->argument) {
    if (!fold_error_) ++count_;
    return;
  }
  // An argument bound to an input slot is read without the evaluator.
  const auto* slot = spec_->argument->get_if<Expr::InputRef>();
  // Declared outside the branches because v may point to it until the fold is done; in the slot
  // case v points into the row and nothing is copied.
  Value computed;
  const Value* v = nullptr;
  if (slot != nullptr && scope.applier == nullptr && slot->index < row.size()) {
    v = &row[slot->index];
  } else {
    auto got = eval_in_scope(*spec_->argument, row, scope);
    if (!got) {
      argument_error_ = std::move(got.error());
      return;
    }
    computed = std::move(*got);
    v = &computed;
  }
  // Tested only after the argument was evaluated, since a later argument error still outranks a
  // stored fold error.
  if (fold_error_) return;
  if (seen_ && !seen_->insert_distinct_row(std::span<const Value>(v, 1))) return;
  if (auto folded = accumulate_value(*v); !folded) fold_error_ = std::move(folded.error());
}

// Folds one value with neither FILTER nor DISTINCT applied, and returns an error without storing
// it; accumulate_row_in_full does the storing.
SqlResult<void> AggregateState::accumulate_value(const Value& v) {
  switch (spec_->kind) {
    case AggregateKind::CountStar:
      ++count_;
      return {};
    case AggregateKind::Count:
      if (!v.is_null()) ++count_;
      return {};
    case AggregateKind::Sum:
      return fold_sum(v);
    case AggregateKind::Avg:
      return fold_avg(v);
    case AggregateKind::Min:
    case AggregateKind::Max: {
      if (v.is_null()) return {};
      // For MIN and MAX this flag does not affect finish; it makes merge_later refuse the state.
      if (v.tag() == ValueTag::Real) saw_real_ = true;
      if (!best_) {
        best_ = v;
        return {};
      }
      const auto order = compare_values_collated(spec_->collation, v, *best_);
      if (spec_->kind == AggregateKind::Max ? order > 0 : order < 0) best_ = v;
      return {};
    }
  }
  return {};
}

// The first value fixes the class for the rest: after 5, an interval fails as not numeric. Callers
// must drop NULLs beforehand, or a leading NULL would settle on numeric and a following interval
// would be refused.
SqlResult<void> AggregateState::check_sum_operand_class(const Value& v) {
  if (!intervals_) intervals_ = v.tag() == ValueTag::Interval;
  if (*intervals_) {
    if (v.tag() != ValueTag::Interval) return std::unexpected(state_mismatch("INTERVAL", v));
  } else if (v.tag() != ValueTag::Integer && v.tag() != ValueTag::Real) {
    return std::unexpected(state_mismatch("numeric", v));
  }
  return {};
}

SqlResult<void> AggregateState::fold_sum(const Value& v) {
  if (v.is_null()) return {};
  if (auto ok = check_sum_operand_class(v); !ok) return ok;
  if (*intervals_) {
    auto next = interval_add(interval_sum_, v.as_interval());
    if (!next) return std::unexpected(std::move(next.error()));
    interval_sum_ = *next;
  } else if (v.tag() == ValueTag::Integer) {
    int_sum_ += v.as_integer();
  } else {
    real_sum_ += v.as_real();
    saw_real_ = true;
  }
  // Counted only after a successful fold, so a count_ above zero implies that intervals_ is set,
  // which finish relies on when it dereferences it.
  ++count_;
  return {};
}

// Interval fields are totalled separately and integers are widened one by one, the same arithmetic
// in the same row order as avg_intervals and avg_numeric.
SqlResult<void> AggregateState::fold_avg(const Value& v) {
  if (v.is_null()) return {};
  if (auto ok = check_sum_operand_class(v); !ok) return ok;
  if (*intervals_) {
    const Interval iv = v.as_interval();
    months_sum_ += iv.months;
    days_sum_ += iv.days;
    micros_sum_ += iv.micros;
  } else if (v.tag() == ValueTag::Integer) {
    real_sum_ += static_cast<double>(v.as_integer());
  } else {
    real_sum_ += v.as_real();
  }
  ++count_;
  return {};
}

// The argument must cover rows that come after this state's, so that ties go to the earlier value.
// A false return leaves this state unchanged. DISTINCT is refused because each side knows just its
// own values: a 5 seen on both would count twice.
bool AggregateState::merge_later(const AggregateState& later) {
  if (spec_->kind != later.spec_->kind || spec_->filter || spec_->distinct) return false;
  if (filter_error_ || argument_error_ || fold_error_ || later.filter_error_ ||
      later.argument_error_ || later.fold_error_) {
    return false;
  }
  switch (spec_->kind) {
    case AggregateKind::CountStar:
    case AggregateKind::Count:
      count_ += later.count_;
      return true;
    case AggregateKind::Sum:
      // Real sums are refused because floating-point addition depends on grouping. An unset
      // intervals_ does not equal true, so a side that saw only NULLs still merges.
      if (intervals_ == true || later.intervals_ == true || saw_real_ || later.saw_real_) {
        return false;
      }
      int_sum_ += later.int_sum_;
      count_ += later.count_;
      // If this side held only NULLs and the later one summed 7, count_ is now 1 while intervals_
      // is still unset; without this copy finish would dereference an empty optional.
      if (!intervals_) intervals_ = later.intervals_;
      return true;
    case AggregateKind::Avg:
      return false;
    case AggregateKind::Min:
    case AggregateKind::Max: {
      if (saw_real_ || later.saw_real_) return false;
      if (!later.best_) return true;
      if (!best_) {
        best_ = later.best_;
        return true;
      }
      const auto order = compare_values_collated(spec_->collation, *later.best_, *best_);
      if (spec_->kind == AggregateKind::Max ? order > 0 : order < 0) best_ = later.best_;
      return true;
    }
  }
  return false;
}

SqlResult<Value> AggregateState::finish() const {
  // The order of these three tests is the order of the stages, not of the rows in which the errors
  // arose.
  if (filter_error_) return std::unexpected(*filter_error_);
  if (argument_error_) return std::unexpected(*argument_error_);
  if (fold_error_) return std::unexpected(*fold_error_);
  switch (spec_->kind) {
    case AggregateKind::CountStar:
    case AggregateKind::Count:
      return Value::integer(static_cast<std::int64_t>(count_));
    case AggregateKind::Sum:
      // No non-NULL value gives NULL, not 0, and returning here keeps the next line from reading
      // an unset intervals_.
      if (count_ == 0) return Value::null();
      if (*intervals_) return Value::interval(interval_sum_);
      if (saw_real_) return Value::real(real_sum_ + static_cast<double>(int_sum_));
      if (int_sum_ < std::numeric_limits<std::int64_t>::min() ||
          int_sum_ > std::numeric_limits<std::int64_t>::max()) {
        return std::unexpected(SqlError::integer_overflow());
      }
      return Value::integer(static_cast<std::int64_t>(int_sum_));
    case AggregateKind::Avg: {
      if (count_ == 0) return Value::null();
      if (!*intervals_) return Value::real(real_sum_ / static_cast<double>(count_));
      // The sums enter the division as doubles, as the materialising path divides them.
      auto mean = interval_scale_fields(
          static_cast<double>(months_sum_), static_cast<double>(days_sum_),
          static_cast<double>(micros_sum_), static_cast<double>(count_), ScaleMode::Divide);
      if (!mean) return std::unexpected(std::move(mean.error()));
      return Value::interval(*mean);
    }
    case AggregateKind::Min:
    case AggregateKind::Max:
      return best_ ? *best_ : Value::null();
  }
  return Value::null();
}

}  // namespace keldorn::sql
