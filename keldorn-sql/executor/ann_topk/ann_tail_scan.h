// The exact scoring of the rows an ANN index does not cover: the rows appended after it
// was made (keys above its max_row_id), walked in key order. Each row is checked against
// the plan's filter keys (collated key bytes, so values the index never saw still
// match) and its residual, then scored in double precision; a vector of another
// dimension than the query fails as the exact strategy's operator does.
// On the first attempt the walk gives up past 2048 rows or a quarter of the index's
// points, so that a stale index is rebuilt rather than scanned around.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/ann_topk/ann_candidate.h"
#include "keldorn-sql/executor/ann_topk/vector_row_reader.h"
#include "keldorn-sql/executor/helpers/row_filter.h"
#include "keldorn-sql/planner/plan_ann_topk.h"

namespace keldorn::sql {

inline constexpr std::uint64_t kAnnTailRowLimit = 2048;

// Whether the row's filter column values are among the plan's accepted keys.
bool passes_ann_filters(const AnnTopKPlan& plan, const TableSchema& table, const Row& row);

// The plan's residual predicate under the predicate truth rule, prepared once for the
// statement: a row filter where its tests compile, else the clause with its column
// references bound to their row slots rather than looked up by name in every row;
// without a residual every row passes.
class AnnResidual {
 public:
  AnnResidual(const AnnTopKPlan& plan, const ColumnMap& columns, const buffer::CancelFlag* cancel);
  SqlResult<bool> passes(const Row& row) const;
  // True when passes() goes through the evaluator, whose statement state (clocks,
  // parameters, the RANDOM generator) belongs to the calling thread; otherwise it may
  // be called from several threads at once.
  bool evaluates() const { return bound_.has_value(); }

 private:
  const ColumnMap& columns_;
  const buffer::CancelFlag* cancel_;
  std::optional<RowFilter> filter_;
  std::optional<Expr> bound_;
};

class AnnTailScan {
 public:
  AnnTailScan(const AnnTopKPlan& plan, const TableSchema& table, const AnnResidual& residual,
              const VectorRowReader& reader, const buffer::CancelFlag* cancel, bool budget_active,
              std::uint64_t point_count)
      : plan_(plan),
        table_(table),
        residual_(residual),
        reader_(reader),
        cancel_(cancel),
        budget_active_(budget_active),
        point_count_(point_count) {}

  // The walk's visitor: true to go on, false when it gave up.
  SqlResult<bool> visit(std::span<const std::uint8_t> key, std::span<const std::uint8_t> value);

  bool gave_up() const { return gave_up_; }
  std::uint64_t tail_count() const { return tail_count_; }
  std::vector<AnnCandidate>& ranked() { return ranked_; }
  // Qualifying rows with a NULL vector, and (cosine) with a zero vector, in key order.
  std::vector<AnnCandidate>& null_rows() { return null_rows_; }
  std::vector<AnnCandidate>& zero_rows() { return zero_rows_; }

 private:
  // The distance, or none for a cosine row without one; polls every 256 components.
  SqlResult<std::optional<double>> distance(std::span<const float> row);

  const AnnTopKPlan& plan_;
  const TableSchema& table_;
  const AnnResidual& residual_;
  const VectorRowReader& reader_;
  const buffer::CancelFlag* cancel_;
  bool budget_active_;
  std::uint64_t point_count_;
  std::uint64_t tail_count_ = 0;
  std::uint64_t steps_ = 0;
  bool gave_up_ = false;
  std::vector<AnnCandidate> ranked_;
  std::vector<AnnCandidate> null_rows_;
  std::vector<AnnCandidate> zero_rows_;
};

}  // namespace keldorn::sql
