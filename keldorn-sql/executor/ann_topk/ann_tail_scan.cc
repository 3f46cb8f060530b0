/*
 * Checks and scores one appended row at a time. AnnTailScan::visit charges the row to the budget,
 * decodes it, applies passes_ann_filters and AnnResidual::passes, and puts it in the ranked, NULL
 * or zero-vector list. Both tests come before the vector is looked at, so a row they drop cannot
 * raise a dimension error. A false result from visit means the lists are incomplete.
 */
#include "keldorn-sql/executor/ann_topk/ann_tail_scan.h"

#include <fmt/format.h>

#include <cmath>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/helpers/bind_input_columns.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/condition_truth.h"

namespace keldorn::sql {

namespace {

constexpr std::uint64_t kComponentsPerPoll = 256;

SqlResult<std::uint64_t> row_id_of(std::span<const std::uint8_t> key) {
  if (key.empty() || key[0] != key_tag::kInteger) {
    return std::unexpected(SqlError::invalid_value("not an integer key"));
  }
  auto decoded = decode_int_key(key.subspan(1));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return static_cast<std::uint64_t>(decoded->value);
}

}  // namespace

bool passes_ann_filters(const AnnTopKPlan& plan, const TableSchema& table, const Row& row) {
  ByteBuffer bytes;
  for (const AnnFilterKeys& filter : plan.filters) {
    // filter.attribute is a position in plan.filter_columns, not a column number: with filter
    // columns {4, 7}, attribute 1 reads row[7].
    const std::uint16_t column = plan.filter_columns[filter.attribute];
    bytes.clear();
    encode_key_value_collated(row[column], table.columns[column].collation, bytes);
    if (!filter.keys.contains(bytes)) return false;
  }
  return true;
}

AnnResidual::AnnResidual(const AnnTopKPlan& plan, const ColumnMap& columns,
                         const buffer::CancelFlag* cancel)
    : columns_(columns), cancel_(cancel) {
  if (!plan.residual) return;
  filter_.emplace(*plan.residual, columns, cancel);
  if (filter_->compiled()) return;
  // passes() tries filter_ first, so one that did not compile must be cleared for bound_ to be
  // used.
  filter_.reset();
  bound_ = bind_input_columns(*plan.residual, columns);
}

SqlResult<bool> AnnResidual::passes(const Row& row) const {
  if (filter_) return filter_->passes(row);
  if (!bound_) return true;
  EvalContext context;
  context.columns = &columns_;
  context.row = row;
  context.cancel = cancel_;
  auto keep = eval_expr(*bound_, context);
  if (!keep) return std::unexpected(std::move(keep.error()));
  return condition_truth(*keep);
}

SqlResult<std::optional<double>> AnnTailScan::distance(std::span<const float> row) {
  const auto& q = plan_.query_vector;
  // The exact strategy's operator refuses such a pair, and so does the tail.
  if (row.size() != q.size()) {
    return std::unexpected(SqlError::invalid_value(
        fmt::format("vector dimension mismatch: {} vs {}", row.size(), q.size())));
  }
  const std::size_t c = q.size();
  double sum = 0, qq = 0, vv = 0;
  for (std::size_t i = 0; i < c; ++i) {
    // steps_ runs on across rows, so short vectors do not poll once each: with 100 components a
    // row, polls fall on the very first component and then on component 56 (from 0) of the third
    // row.
    if (cancel_ != nullptr && steps_++ % kComponentsPerPoll == 0 && buffer::is_cancelled(cancel_)) {
      return std::unexpected(interrupted_error());
    }
    const double a = q[i];
    const double b = row[i];
    switch (plan_.metric) {
      case 0:
        sum += (a - b) * (a - b);
        break;
      case 1:
        sum += a * b;
        break;
      default:
        sum += a * b;
        qq += a * a;
        vv += b * b;
        break;
    }
  }
  switch (plan_.metric) {
    case 0:
      return std::sqrt(sum);
    case 1:
      // Negated so that ascending order puts the largest product first: products 2 and 5 become -2
      // and -5.
      return -sum;
    default: {
      const double norms = std::sqrt(qq) * std::sqrt(vv);
      // A zero norm would make the quotient 0/0, a NaN instead of a distance. Otherwise query {1,
      // 0} and row {1, 1} give 1 - 1/sqrt(2), about 0.29.
      if (c == 0 || norms == 0) return std::nullopt;
      return 1.0 - sum / norms;
    }
  }
}

SqlResult<bool> AnnTailScan::visit(std::span<const std::uint8_t> key,
                                   std::span<const std::uint8_t> value) {
  ++tail_count_;
  // Rows count here before any filter is applied. With 400 points row 101 gives up, with 100000
  // points row 2049, and with 3 points the quarter rounds down to 0 and the first row does.
  if (budget_active_ && (tail_count_ > kAnnTailRowLimit || tail_count_ > point_count_ / 4)) {
    gave_up_ = true;
    return false;
  }
  auto row = reader_.decode(key, value);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!passes_ann_filters(plan_, table_, *row)) return true;
  auto keep = residual_.passes(*row);
  if (!keep) return std::unexpected(std::move(keep.error()));
  if (!*keep) return true;
  auto id = row_id_of(key);
  if (!id) return std::unexpected(std::move(id.error()));
  const Value& vector = (*row)[plan_.vector_column];
  if (vector.is_null()) {
    null_rows_.push_back(AnnCandidate{0, *id, std::move(*row)});
    return true;
  }
  if (vector.tag() != ValueTag::Vector) {
    return std::unexpected(SqlError::invalid_value("ANN column produced non-vector value"));
  }
  auto d = distance(vector.as_vector());
  if (!d) return std::unexpected(std::move(d.error()));
  if (!*d) {
    zero_rows_.push_back(AnnCandidate{0, *id, std::move(*row)});
    return true;
  }
  ranked_.push_back(AnnCandidate{**d, *id, std::move(*row)});
  return true;
}

}  // namespace keldorn::sql
