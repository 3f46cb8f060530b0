// One running aggregate (COUNT(*), COUNT, SUM, AVG, MIN, MAX, each with its FILTER and
// DISTINCT) folded one input row at a time, for the strategies that never hold their
// rows. Its answers are eval_aggregate_call's over the same rows in the same order:
// the first non-NULL value decides whether SUM and AVG add numbers or intervals, an
// integer SUM is exact in 128 bits until it is finished, MIN and MAX keep the earlier
// of equal values, DISTINCT folds the first value of each collated key.
//
// A failure of the FILTER, of the argument or of the fold is kept in the state rather
// than returned: the materialising path tests every FILTER before it evaluates any
// argument and evaluates every argument before it folds, so a later row's FILTER error
// outranks an earlier row's argument error. The state keeps the first failure of each
// stage, stops the stages after one that failed, and finish_aggregate_state reports the
// earliest stage's failure. Rows are folded in input order only.
// The streamed aggregate plans hold these specs; implemented in aggregate/aggregate_state.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/distinct_set.h"
#include "keldorn-sql/executor/helpers/group_eval_scope.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/interval.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

enum class AggregateKind : std::uint8_t { CountStar, Count, Sum, Avg, Min, Max };

// One aggregate call of a statement, its expressions bound to the input layout.
struct AggregateSpec {
  AggregateKind kind = AggregateKind::CountStar;
  // The argument's collation (0 for BINARY), used by MIN, MAX and DISTINCT.
  std::uint8_t collation = 0;
  bool distinct = false;
  std::optional<Expr> argument;  // none for COUNT(*)
  std::optional<Expr> filter;
  // Without FILTER and DISTINCT, the input slot an argument that is a bare column
  // reads: the value is then folded straight from the row.
  std::optional<std::size_t> input_slot;
};

// The aggregate a call names, or none for any other function or argument count.
std::optional<AggregateKind> aggregate_kind_of(std::string_view name, std::size_t arg_count);

class AggregateState {
 public:
  explicit AggregateState(const AggregateSpec& spec);

  // Folds one input row (FILTER, argument, DISTINCT, then the value).
  void accumulate_row(std::span<const Value> row, const GroupEvalScope& scope) {
    if (spec_->kind == AggregateKind::CountStar && !spec_->filter) {
      ++count_;
      return;
    }
    if (spec_->input_slot && *spec_->input_slot < row.size() && !fold_error_) {
      fold_input(row[*spec_->input_slot]);
      return;
    }
    accumulate_row_in_full(row, scope);
  }

  // Folds one value that passed FILTER and DISTINCT; its failure is the fold stage's.
  SqlResult<void> accumulate_value(const Value& v);

  // Counts rows known to pass without folding them: only COUNT(*) without FILTER.
  void count_rows(std::uint64_t n) { count_ += n; }

  // The aggregate's value, or the first failure kept.
  SqlResult<Value> finish() const;

  // Folds in the state of rows that come after this state's rows in input order, as if
  // they had been folded here: counts and integer sums add, and MIN and MAX keep this
  // state's value on a tie. False, with nothing changed, where the answer would not be
  // exactly the one-pass fold's: a failure kept on either side, AVG, FILTER or DISTINCT,
  // a REAL or an INTERVAL seen by SUM, or a REAL seen by MIN or MAX (whose order with
  // integers goes through doubles, so it need not be transitive).
  bool merge_later(const AggregateState& later);

 private:
  void accumulate_row_in_full(std::span<const Value> row, const GroupEvalScope& scope);

  // accumulate_value of a value read from the row, with integers handled in line.
  void fold_input(const Value& v) {
    if (v.tag() == ValueTag::Integer) {
      const std::int64_t i = v.as_integer();
      switch (spec_->kind) {
        case AggregateKind::Count:
          ++count_;
          return;
        case AggregateKind::Sum:
          if (intervals_ != true) {
            intervals_ = false;
            int_sum_ += i;
            ++count_;
            return;
          }
          break;
        case AggregateKind::Min:
        case AggregateKind::Max:
          if (best_ && best_->tag() == ValueTag::Integer) {
            const std::int64_t b = best_->as_integer();
            if (spec_->kind == AggregateKind::Min ? i < b : i > b) *best_ = v;
            return;
          }
          break;
        default:
          break;
      }
    }
    if (auto folded = accumulate_value(v); !folded) fold_error_ = std::move(folded.error());
  }

  // SUM and AVG take numbers or intervals, whichever their first non-NULL value is:
  // a value of the other class (or of neither) fails.
  SqlResult<void> check_sum_operand_class(const Value& v);
  SqlResult<void> fold_sum(const Value& v);
  SqlResult<void> fold_avg(const Value& v);

  const AggregateSpec* spec_;
  std::uint64_t count_ = 0;
  // Whether the first non-NULL value of SUM or AVG was an interval.
  std::optional<bool> intervals_;
  // SUM and AVG: a REAL was added; MIN and MAX: a REAL was compared.
  bool saw_real_ = false;
  __int128 int_sum_ = 0;
  double real_sum_ = 0.0;
  Interval interval_sum_{0, 0, 0};
  std::int64_t months_sum_ = 0;
  std::int64_t days_sum_ = 0;
  __int128 micros_sum_ = 0;
  std::optional<Value> best_;
  std::unique_ptr<DistinctSet> seen_;
  std::optional<SqlError> filter_error_;
  std::optional<SqlError> argument_error_;
  std::optional<SqlError> fold_error_;
};

// One fresh state for each aggregate of `specs`, in order; the specs must outlive the states.
std::vector<AggregateState> new_aggregate_accumulators(std::span<const AggregateSpec> specs);

// Folds one input row into every state, in order.
inline void aggregate_row(std::span<AggregateState> states, std::span<const Value> row,
                          const GroupEvalScope& scope) {
  for (AggregateState& state : states) state.accumulate_row(row, scope);
}

}  // namespace keldorn::sql
