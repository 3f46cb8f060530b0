/*
 * Evaluates the window calls of a SELECT list and hands the widened rows to execute_group_by for
 * the rest of the statement. evaluate_window_functions pulls the calls out of a copy of the
 * statement, computes their arguments per input row, and takes the sorted partitions of each call
 * from WindowOrderings. run_function then fills one result column per call, partition by
 * partition, through a Partition view. Results are stored by input row, so they can be appended to
 * the rows in call order whatever order each window sorted them in.
 */
#include "keldorn-sql/executor/helpers/evaluate_window_functions.h"

#include <utility>

#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/functions/type_errors.h"
#include "keldorn-sql/executor/helpers/output_columns.h"
#include "keldorn-sql/executor/helpers/select_pipeline.h"
#include "keldorn-sql/executor/helpers/window_calls.h"
#include "keldorn-sql/executor/window/window_aggregates.h"
#include "keldorn-sql/executor/window/window_ordering.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

// Index 0 is polled too, so even a loop of one step sees a cancellation.
SqlResult<void> poll_every_256(std::size_t i, const buffer::CancelFlag* cancel) {
  if (i % 256 == 0 && buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return {};
}

SqlError size_overflow() {
  return SqlError::invalid_value("window temporary size overflow");
}

// What one function sees of one partition.
struct Partition {
  std::span<const std::uint64_t> rows;  // input row per position
  const WindowOrdering& ordering;
  const std::vector<Row>& args;  // per input row
  const WindowCall& call;
  const ResolvedFrame& frame;
  const buffer::CancelFlag* cancel;
  std::vector<Row>& results;
  std::size_t column;

  // A position counts in window order inside the partition, while args and results are indexed by
  // input row. With rows = {4, 1}, position 0 reads args[4] and writes results[4].
  const Value& arg(std::size_t position, std::size_t i) const { return args[rows[position]][i]; }
  void put(std::size_t position, Value v) const { results[rows[position]][column] = std::move(v); }
};

// Compares neighbours by their ORDER BY keys alone. Keys 10, 10, 20 give 1, 1, 3 for RANK and 1,
// 1, 2 for DENSE_RANK.
SqlResult<void> ranks(const Partition& p, std::string_view name) {
  if (p.call.order_by.empty()) {
    return std::unexpected(SqlError::window_function_requires_order_by(std::string(name)));
  }
  std::int64_t rank = 1;
  for (std::size_t q = 0; q < p.rows.size(); ++q) {
    if (auto s = poll_every_256(q, p.cancel); !s) return s;
    if (q > 0 &&
        !same_order_keys(p.ordering, p.ordering.keys[p.rows[q]], p.ordering.keys[p.rows[q - 1]])) {
      // q is zero-based, so q + 1 is the one-based position of the first row of the new peer
      // group.
      rank = name == "RANK" ? static_cast<std::int64_t>(q) + 1 : rank + 1;
    }
    p.put(q, Value::integer(rank));
  }
  return {};
}

// Reads the bucket count from the first row whose argument is not null; rows before it keep the
// value their slot was created with.
SqlResult<void> ntile(const Partition& p) {
  const std::size_t n = p.rows.size();
  std::size_t t = 0;
  while (t < n && p.arg(t, 0).is_null()) ++t;
  if (t == n) return {};
  const Value& count = p.arg(t, 0);
  if (count.tag() != ValueTag::Integer || count.as_integer() < 1) {
    return std::unexpected(SqlError::invalid_value("NTILE argument must be a positive integer"));
  }
  // Capped at the row count so that no bucket is empty: a count of 100 over 3 rows makes 3
  // buckets. Both operands are at least 1 here, so the division below cannot be by zero.
  const std::size_t buckets =
      std::min<std::uint64_t>(n, static_cast<std::uint64_t>(count.as_integer()));
  // The first m buckets take one extra row. Ten rows in 4 buckets give q = 2 and m = 2, hence
  // sizes 3, 3, 2, 2.
  const std::size_t q = n / buckets, m = n % buckets;
  std::size_t bucket = 1, in_bucket = 0;
  for (std::size_t pos = t; pos < n; ++pos) {
    if (auto s = poll_every_256(pos - t, p.cancel); !s) return s;
    p.put(pos, Value::integer(static_cast<std::int64_t>(bucket)));
    const std::size_t size = bucket <= m ? q + 1 : q;
    if (++in_bucket >= size && bucket < buckets) {
      ++bucket;
      in_bucket = 0;
    }
  }
  return {};
}

SqlResult<void> lag_lead(const Partition& p, bool lead) {
  // Positions and offsets are 128-bit because negating or adding an arbitrary 64-bit offset could
  // overflow 64 bits.
  const __int128 n = static_cast<__int128>(p.rows.size());
  for (std::size_t pos = 0; pos < p.rows.size(); ++pos) {
    if (auto s = poll_every_256(pos, p.cancel); !s) return s;
    __int128 offset = 1;
    if (p.call.args.size() > 1) {
      const Value& o = p.arg(pos, 1);
      // A null offset leaves the result slot untouched, even when a default argument is given.
      if (o.is_null()) continue;
      if (o.tag() != ValueTag::Integer) {
        return type_mismatch("INTEGER", o);
      }
      offset = o.as_integer();
    }
    // A negative offset reverses the direction: LAG with -1 reads the following row.
    const __int128 target = static_cast<__int128>(pos) + (lead ? offset : -offset);
    if (target >= 0 && target < n) {
      p.put(pos, p.arg(static_cast<std::size_t>(target), 0));
    } else if (p.call.args.size() == 3) {
      // The default comes from the current row, not the target, and applies only outside the
      // partition. A null found at a valid target is returned as it is.
      p.put(pos, p.arg(pos, 2));
    }
  }
  return {};
}

// Peer groups matter only to a RANGE frame with a bounded side; other frames get an empty list and
// skip the key comparisons.
SqlResult<std::vector<PeerSpan>> peers_if_needed(const Partition& p) {
  if (p.frame.kind != ResolvedFrame::Kind::Range ||
      (p.frame.start_unbounded && p.frame.end_unbounded)) {
    return std::vector<PeerSpan>();
  }
  return peer_group_spans(p.ordering, p.rows, p.cancel);
}

SqlResult<void> first_last(const Partition& p, bool first) {
  auto peers = peers_if_needed(p);
  if (!peers) return std::unexpected(std::move(peers.error()));
  for (std::size_t pos = 0; pos < p.rows.size(); ++pos) {
    if (auto s = poll_every_256(pos, p.cancel); !s) return s;
    const FrameExtent x = frame_extent(p.frame, pos, p.rows.size(), *peers);
    // Extents are half-open, so equal ends mean an empty frame, and the last row is at end - 1.
    if (x.begin == x.end) continue;
    p.put(pos, p.arg(first ? x.begin : x.end - 1, 0));
  }
  return {};
}

SqlResult<void> aggregate(const Partition& p, std::string_view name, std::uint8_t collation) {
  auto peers = peers_if_needed(p);
  if (!peers) return std::unexpected(std::move(peers.error()));
  std::vector<Value> values;
  values.reserve(p.rows.size());
  for (std::size_t pos = 0; pos < p.rows.size(); ++pos) {
    // Copies the arguments into window order, which window_aggregate indexes by. Without an
    // argument the nulls are placeholders that give the span its length, and has_argument makes
    // COUNT count them.
    values.push_back(p.call.args.empty() ? Value::null() : p.arg(pos, 0));
  }
  WindowAggregateInput in;
  in.name = name;
  in.has_argument = !p.call.args.empty();
  in.values = values;
  in.frame = &p.frame;
  in.peers = *peers;
  in.collation = collation;
  in.cancel = p.cancel;
  auto out = window_aggregate(in);
  if (!out) return std::unexpected(std::move(out.error()));
  for (std::size_t pos = 0; pos < p.rows.size(); ++pos) p.put(pos, std::move((*out)[pos]));
  return {};
}

// The comparisons are exact, so name must already be upper case. A name not matched here goes to
// aggregate.
SqlResult<void> run_function(const Partition& p, std::string_view name, std::uint8_t collation) {
  if (name == "ROW_NUMBER") {
    for (std::size_t q = 0; q < p.rows.size(); ++q) {
      if (auto s = poll_every_256(q, p.cancel); !s) return s;
      p.put(q, Value::integer(static_cast<std::int64_t>(q) + 1));
    }
    return {};
  }
  if (name == "RANK" || name == "DENSE_RANK") return ranks(p, name);
  if (name == "NTILE") return ntile(p);
  if (name == "LAG" || name == "LEAD") return lag_lead(p, name == "LEAD");
  if (name == "FIRST_VALUE" || name == "LAST_VALUE") return first_last(p, name == "FIRST_VALUE");
  return aggregate(p, name, collation);
}

}  // namespace

bool select_has_window_call(const SelectStmt& stmt) {
  for (const SelectItem& item : stmt.columns) {
    if (item.kind == SelectItem::Kind::Expr && contains_window_function(item.expr)) return true;
  }
  return false;
}

SqlResult<QueryResult> evaluate_window_functions(std::vector<Row> rows,
                                                 const SelectRowsContext& ctx) {
  if (buffer::is_cancelled(ctx.cancel)) return std::unexpected(interrupted_error());
  const ColumnMap map = build_column_map(ctx.input_columns);
  // Works on a copy so that ctx.stmt keeps the original expressions, which still name the output
  // columns when there are no rows.
  SelectStmt rewritten = *ctx.stmt;
  std::vector<WindowCall> calls;
  // First slot past the input row, where the results are appended at the end. With input rows of 3
  // values, call 0 lands at index 3 and call 1 at index 4.
  std::size_t next = ctx.row_width;
  for (SelectItem& item : rewritten.columns) {
    if (item.kind != SelectItem::Kind::Expr) continue;
    Expr replaced = extract_window_calls(item.expr, next, calls, map);
    // Needs both forms of the expression, so it has to run before item.expr is overwritten.
    item.alias = output_column_name(item.alias, item.expr, replaced);
    item.expr = std::move(replaced);
  }
  std::vector<ResolvedFrame> frames;
  // Runs before the empty-input return, so an invalid call fails even when there are no rows.
  // frames stays parallel to calls.
  for (const WindowCall& call : calls) {
    auto frame = validate_window_call(call, ctx.cancel);
    if (!frame) return std::unexpected(std::move(frame.error()));
    frames.push_back(std::move(*frame));
  }
  if (rows.empty()) {
    OutputColumns output = expand_output_columns(ctx.stmt->columns, ctx.input_columns, map);
    return QueryResult{std::move(output.names), {}};
  }
  const std::size_t n = rows.size();
  // Indexed by call, then input row, then argument.
  std::vector<std::vector<Row>> args(calls.size());
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const std::size_t width = calls[k].args.size();
    if (width != 0 && n > SIZE_MAX / width) return std::unexpected(size_overflow());
    args[k].resize(n);
    for (std::size_t r = 0; r < n; ++r) {
      if (auto s = poll_every_256(r, ctx.cancel); !s) return std::unexpected(s.error());
      EvalContext context;
      context.columns = &map;
      context.row = rows[r];
      context.cancel = ctx.cancel;
      args[k][r].reserve(width);
      for (const Expr& arg : calls[k].args) {
        auto value = eval_expr(arg, EvalCall{context, ctx.applier});
        if (!value) return std::unexpected(std::move(value.error()));
        args[k][r].push_back(std::move(*value));
      }
    }
  }
  // Divides by the number of calls, so at least one must have been extracted.
  if (n > SIZE_MAX / calls.size()) return std::unexpected(size_overflow());
  std::vector<Row> results(n, Row(calls.size()));
  WindowOrderings orderings(calls, map);
  for (std::size_t k = 0; k < calls.size(); ++k) {
    if (auto s = poll_every_256(k, ctx.cancel); !s) return std::unexpected(s.error());
    // Calls with equal keys may share one ordering. The pointer is good until release_after has
    // run for the last call using it.
    auto ordering = orderings.ordering_of(k, rows, map, ctx.cancel, ctx.applier);
    if (!ordering) return std::unexpected(std::move(ordering.error()));
    const std::string name = upper_name(calls[k].name);
    std::uint8_t extreme_collation = 0;
    if (!calls[k].args.empty()) {
      // An explicit collation on the first argument wins over a derived one; codes above 2 fall
      // back to 0.
      extreme_collation = explicit_collation(calls[k].args[0]);
      if (extreme_collation == kNoCollation) {
        extreme_collation = derived_collation(calls[k].args[0], map);
      }
      if (extreme_collation > 2) extreme_collation = 0;
    }
    const auto& parts = (*ordering)->partitions;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (auto s = poll_every_256(i, ctx.cancel); !s) return std::unexpected(s.error());
      const auto [begin, end] = parts[i];
      Partition p{
          std::span<const std::uint64_t>((*ordering)->sorted_rows).subspan(begin, end - begin),
          **ordering,
          args[k],
          calls[k],
          frames[k],
          ctx.cancel,
          results,
          k};
      if (auto done = run_function(p, name, extreme_collation); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
    orderings.release_after(k);
  }
  for (std::size_t r = 0; r < n; ++r) {
    if (auto s = poll_every_256(r, ctx.cancel); !s) return std::unexpected(s.error());
    // Appended after all calls are done, so argument and key expressions were evaluated on the
    // unwidened rows.
    for (Value& v : results[r]) rows[r].push_back(std::move(v));
  }
  if (buffer::is_cancelled(ctx.cancel)) return std::unexpected(interrupted_error());
  // The rows are already the windows' input, so the second pass must not filter or group them
  // again.
  rewritten.where_clause.reset();
  rewritten.having.reset();
  rewritten.group_by.clear();
  SelectRowsContext second = ctx;
  second.stmt = &rewritten;
  second.row_width = ctx.row_width + calls.size();
  second.where_applied = true;
  return execute_group_by(std::move(rows), second);
}

}  // namespace keldorn::sql
