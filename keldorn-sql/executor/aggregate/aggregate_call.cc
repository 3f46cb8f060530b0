/*
 * Evaluates one aggregate call by building full lists first and folding them afterwards.
 * eval_aggregate_call narrows the rows with filter_rows, collects the argument's values, lets
 * keep_distinct shrink that list, then picks a fold by the upper-cased name. COUNT without
 * arguments and the two object aggregates leave this path early, as they do not fit a
 * single-argument list. Each stage covers the whole group before the next begins, so a FILTER
 * error in the last row is reported ahead of an argument error in the first.
 */
#include "keldorn-sql/executor/aggregate/aggregate_call.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/conversions/value_json.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/datetime_arithmetic.h"
#include "keldorn-sql/executor/helpers/distinct_set.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/types/collation.h"
#include "keldorn-sql/types/condition_truth.h"
#include "keldorn-sql/types/value_order.h"
#include "keldorn-sql/types/value_type_name.h"

namespace keldorn::sql {
namespace {

SqlError mismatch(std::string_view expected, const Value& got) {
  return SqlError::type_mismatch(std::string(expected), value_type_name(got));
}

// The rows the FILTER keeps (all of them without one).
SqlResult<std::vector<const Row*>> filter_rows(const Expr::Function& call, GroupRowRefs rows,
                                               const GroupEvalScope& scope,
                                               CancellationPoll& poll) {
  // The result borrows pointers into the group's rows, so those rows must outlive it; their order
  // is kept, which the first-occurrence and tie rules further on depend on.
  std::vector<const Row*> kept;
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  if (!call.filter) {
    kept.assign(rows.begin(), rows.end());
    return kept;
  }
  kept.reserve(rows.size());
  for (const Row* row : rows) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    auto keep = eval_in_scope(*call.filter, *row, scope);
    if (!keep) return std::unexpected(std::move(keep.error()));
    if (condition_truth(*keep)) kept.push_back(row);
  }
  return kept;
}

// Keeps the first value of every key, in first-occurrence order.
SqlResult<void> keep_distinct(std::vector<Value>& values, std::uint8_t collation,
                              CancellationPoll& poll) {
  if (auto r = poll.check(); !r) return r;
  DistinctSet seen({collation});
  std::size_t out = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto r = poll.step(); !r) return r;
    // Compacts in place, with out never ahead of i. For 3, 3, 5 the second 3 is dropped, 5 moves
    // from index 2 to index 1, and out ends at 2. The key must be inserted before the value is
    // moved away, and the out != i test avoids moving a value onto itself.
    if (seen.insert_distinct_row(std::span<const Value>(&values[i], 1))) {
      if (out != i) values[out] = std::move(values[i]);
      ++out;
    }
  }
  values.resize(out);
  return {};
}

// Integers and reals are totalled apart and joined once at the end, so integer terms stay exact
// however they are mixed with reals: 1, 0.5, 2 gives 0.5 + 3 = 3.5. A single Real makes the whole
// result Real.
SqlResult<Value> sum_numeric(std::span<const Value> values, CancellationPoll& poll) {
  // Each term is at most 2^63 in magnitude, so 128 bits would take about 2^64 values to overflow.
  __int128 integers = 0;
  double reals = 0.0;
  bool saw_real = false, saw_value = false;
  for (const Value& v : values) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    switch (v.tag()) {
      case ValueTag::Null:
        // This continues the for loop, not the switch, so a NULL leaves saw_value unset and a list
        // of NULLs sums to NULL rather than 0.
        continue;
      case ValueTag::Integer:
        integers += v.as_integer();
        break;
      case ValueTag::Real:
        reals += v.as_real();
        saw_real = true;
        break;
      default:
        return std::unexpected(mismatch("numeric", v));
    }
    saw_value = true;
  }
  if (!saw_value) return Value::null();
  if (saw_real) return Value::real(reals + static_cast<double>(integers));
  // The range is tested on the finished total only. The largest 64-bit integer, then 1, then -1
  // passes through an out-of-range subtotal and still succeeds.
  if (integers < std::numeric_limits<std::int64_t>::min() ||
      integers > std::numeric_limits<std::int64_t>::max()) {
    return std::unexpected(SqlError::integer_overflow());
  }
  return Value::integer(static_cast<std::int64_t>(integers));
}

// Adds through interval_add one value at a time, so a step that fails ends the sum even if later
// values would have brought the total back.
SqlResult<Value> sum_intervals(std::span<const Value> values, CancellationPoll& poll) {
  Interval sum{0, 0, 0};
  bool saw_value = false;
  for (const Value& v : values) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    if (v.is_null()) continue;
    if (v.tag() != ValueTag::Interval) return std::unexpected(mismatch("INTERVAL", v));
    auto next = interval_add(sum, v.as_interval());
    if (!next) return std::unexpected(std::move(next.error()));
    sum = *next;
    saw_value = true;
  }
  if (!saw_value) return Value::null();
  return Value::interval(sum);
}

// Each integer is widened to double before it is added, so there is no integer overflow error
// here, but integers beyond 2^53 may be rounded, unlike in sum_numeric. NULLs do not count towards
// n: 1, NULL, 2 gives 3.0 / 2 = 1.5.
SqlResult<Value> avg_numeric(std::span<const Value> values, CancellationPoll& poll) {
  double sum = 0.0;
  std::uint64_t n = 0;
  for (const Value& v : values) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    switch (v.tag()) {
      case ValueTag::Null:
        continue;
      case ValueTag::Integer:
        sum += static_cast<double>(v.as_integer());
        break;
      case ValueTag::Real:
        sum += v.as_real();
        break;
      default:
        return std::unexpected(mismatch("numeric", v));
    }
    ++n;
  }
  if (n == 0) return Value::null();
  return Value::real(sum / static_cast<double>(n));
}

// Totals months, days and microseconds separately and divides once at the end, instead of going
// through interval_add, whose running total would have to fit an Interval after every row.
SqlResult<Value> avg_intervals(std::span<const Value> values, CancellationPoll& poll) {
  std::int64_t months = 0, days = 0;
  __int128 micros = 0;
  std::uint64_t n = 0;
  for (const Value& v : values) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    if (v.is_null()) continue;
    if (v.tag() != ValueTag::Interval) return std::unexpected(mismatch("INTERVAL", v));
    const Interval iv = v.as_interval();
    months += iv.months;
    days += iv.days;
    micros += iv.micros;
    ++n;
  }
  if (n == 0) return Value::null();
  // The sums enter the division as doubles: many intervals may sum beyond an interval's
  // own fields while their mean lies well inside them.
  auto mean =
      interval_scale_fields(static_cast<double>(months), static_cast<double>(days),
                            static_cast<double>(micros), static_cast<double>(n), ScaleMode::Divide);
  if (!mean) return std::unexpected(std::move(mean.error()));
  return Value::interval(*mean);
}

// Tracks the winner by pointer into values and copies it once on return. The strict comparisons
// keep the earliest of equal values, so two Texts that the collation ranks equal yield the one met
// first.
SqlResult<Value> extreme(std::span<const Value> values, std::uint8_t collation, bool want_max,
                         CancellationPoll& poll) {
  const Value* choice = nullptr;
  for (const Value& v : values) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    if (v.is_null()) continue;
    if (choice == nullptr) {
      choice = &v;
      continue;
    }
    const auto order = compare_values_collated(collation, v, *choice);
    if (want_max ? order > 0 : order < 0) choice = &v;
  }
  return choice == nullptr ? Value::null() : *choice;
}

// The argument count and DISTINCT are checked before the empty case, so a malformed call fails
// even when no row is kept. Pairs are handed on in row order, with NULL or repeated keys left for
// object_agg_to_json to deal with.
SqlResult<Value> object_aggregate(const Expr::Function& call, const std::string& name,
                                  const std::vector<const Row*>& kept, const GroupEvalScope& scope,
                                  CancellationPoll& poll) {
  if (call.args.size() != 2) {
    return std::unexpected(SqlError::unsupported(fmt::format("{} requires 2 arguments", name)));
  }
  if (call.distinct) {
    return std::unexpected(
        SqlError::unsupported(fmt::format("DISTINCT not supported with {}", name)));
  }
  if (kept.empty()) return Value::null();
  std::vector<std::pair<Value, Value>> pairs;
  pairs.reserve(kept.size());
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  for (const Row* row : kept) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    // The key is evaluated before the value, so when both fail on a row the key's error is the one
    // returned.
    auto key = eval_in_scope(call.args[0], *row, scope);
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = eval_in_scope(call.args[1], *row, scope);
    if (!value) return std::unexpected(std::move(value.error()));
    pairs.emplace_back(std::move(*key), std::move(*value));
  }
  // The caller admits just the two object aggregate names, which is why anything but
  // JSON_OBJECT_AGG can mean Jsonb here.
  const DataType target =
      DataType::of(name == "JSON_OBJECT_AGG" ? ValueTag::Json : ValueTag::Jsonb);
  return object_agg_to_json(pairs, target, scope.cancel);
}

}  // namespace

// The byte is cast to Collation unchecked, so it must already name one; eval_aggregate_call
// replaces kNoCollation with 0 before comparing. A Text against another type ignores the
// collation.
std::weak_ordering compare_values_collated(std::uint8_t collation, const Value& a, const Value& b) {
  if (a.tag() == ValueTag::Text && b.tag() == ValueTag::Text) {
    return compare_text_collated(static_cast<Collation>(collation), a.as_text(), b.as_text());
  }
  return compare_values(a, b);
}

// Picks the interval or numeric fold for SUM and AVG from one value; the chosen fold then rejects
// what does not match. For NULL, an interval, 5 it answers true and sum_intervals fails on the 5.
// With nothing but NULLs it answers false, and the numeric fold returns NULL.
SqlResult<bool> first_non_null_is_interval(std::span<const Value> values, CancellationPoll& poll) {
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  for (const Value& v : values) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    if (!v.is_null()) return v.tag() == ValueTag::Interval;
  }
  return false;
}

// Emptiness is judged on the list, not on its contents: no values give SQL NULL, while a single
// NULL gives an array with one null element.
SqlResult<Value> build_json_array_agg(std::span<const Value> values, DataType target,
                                      const buffer::CancelFlag* cancel) {
  if (values.empty()) return Value::null();
  CancellationPoll poll(cancel);
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  JsonTree::Array elements;
  elements.reserve(values.size());
  for (const Value& v : values) {
    auto tree = sql_value_to_json(v, poll);
    if (!tree) return std::unexpected(std::move(tree.error()));
    elements.push_back(std::move(*tree));
  }
  JsonTree array = JsonTree::array(std::move(elements));
  auto result = cancel != nullptr ? json_to_value_interruptible(array, target, poll)
                                  : json_to_value(array, target);
  // Checks once more after the conversion, so a statement cancelled meanwhile does not return a
  // value. A conversion error is passed on as it is and not replaced.
  if (result) {
    if (auto r = poll.check(); !r) return std::unexpected(r.error());
  }
  return result;
}

SqlResult<Value> eval_aggregate_call(const Expr::Function& call, GroupRowRefs rows,
                                     const GroupEvalScope& scope) {
  CancellationPoll poll(scope.cancel);
  auto kept = filter_rows(call, rows, scope, poll);
  if (!kept) return std::unexpected(std::move(kept.error()));
  const std::string name = base::ascii_upper(call.name);

  // The object aggregates branch off before the single-argument check, which would reject their
  // two arguments.
  if (name == "JSON_OBJECT_AGG" || name == "JSONB_OBJECT_AGG") {
    return object_aggregate(call, name, *kept, scope, poll);
  }
  // COUNT(*) needs just the number of kept rows and evaluates nothing per row. It too must come
  // before the argument count check.
  if (name == "COUNT" && call.args.empty()) {
    return Value::integer(static_cast<std::int64_t>(kept->size()));
  }
  if (call.args.size() != 1) {
    return std::unexpected(
        SqlError::unsupported(fmt::format("{} with {} args", name, call.args.size())));
  }

  const Expr& arg = call.args[0];
  // An argument bound to an input slot is read without the evaluator.
  const auto* slot = scope.applier == nullptr ? arg.get_if<Expr::InputRef>() : nullptr;
  std::vector<Value> values;
  values.reserve(kept->size());
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  for (const Row* row : *kept) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    // An index past the end of the row falls through to eval_in_scope instead of reading out of
    // bounds. The value is copied because the rows are only borrowed.
    if (slot != nullptr && slot->index < row->size()) {
      values.push_back((*row)[slot->index]);
      continue;
    }
    auto v = eval_in_scope(arg, *row, scope);
    if (!v) return std::unexpected(std::move(v.error()));
    values.push_back(std::move(*v));
  }

  // One collation serves both DISTINCT and MIN or MAX, so values that count as duplicates and
  // values that tie are judged by the same rule.
  std::uint8_t collation = expr_collation(arg, *scope.columns);
  if (collation == kNoCollation) collation = 0;
  if (call.distinct) {
    if (auto r = keep_distinct(values, collation, poll); !r) return std::unexpected(r.error());
  }

  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  // NULLs are skipped after DISTINCT has run: 1, 1, NULL counts as 1.
  if (name == "COUNT") {
    std::int64_t n = 0;
    for (const Value& v : values) {
      if (auto r = poll.step(); !r) return std::unexpected(r.error());
      if (!v.is_null()) ++n;
    }
    return Value::integer(n);
  }
  if (name == "SUM" || name == "AVG") {
    auto intervals = first_non_null_is_interval(values, poll);
    if (!intervals) return std::unexpected(std::move(intervals.error()));
    if (name == "SUM") return *intervals ? sum_intervals(values, poll) : sum_numeric(values, poll);
    return *intervals ? avg_intervals(values, poll) : avg_numeric(values, poll);
  }
  if (name == "MIN" || name == "MAX") return extreme(values, collation, name == "MAX", poll);
  if (name == "JSON_AGG") {
    return build_json_array_agg(values, DataType::of(ValueTag::Json), scope.cancel);
  }
  if (name == "JSONB_AGG") {
    return build_json_array_agg(values, DataType::of(ValueTag::Jsonb), scope.cancel);
  }
  // An unknown name is refused only after its argument has been evaluated for the kept rows, so an
  // error from the argument is reported first.
  return std::unexpected(SqlError::unsupported(fmt::format("aggregate function: {}", name)));
}

}  // namespace keldorn::sql
