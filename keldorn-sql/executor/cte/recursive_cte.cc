/*
 * Computes a recursive entry by growing one list of result rows, held with its columns, collations
 * and duplicate filter in a Recursion. evaluate_recursive_cte runs the anchor, settles names and
 * collations, and appends the anchor's rows. Then run_direct or run_general repeats the member
 * over the newest rows. Both strategies add rows through append_new_rows and stop through
 * check_iteration_limit, so duplicates, budget and limit follow the same rules in either.
 */
#include "keldorn-sql/executor/cte/recursive_cte.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/cte/cte_references.h"
#include "keldorn-sql/executor/helpers/derived_column_names.h"
#include "keldorn-sql/executor/helpers/distinct_set.h"
#include "keldorn-sql/relation/relation_schema.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/condition_truth.h"

namespace keldorn::sql {
namespace {

// The recursive member runs at most this many times (iterations 0 to kMaxIterations - 1);
// the last of them still adding rows is an error, not a result.
constexpr std::uint64_t kMaxIterations = 10000;

// Lives for one evaluate_recursive_cte call and only refers to the entry and the run, which must
// outlive it. An empty seen means UNION ALL, where duplicates are kept.
struct Recursion {
  const CteDefinition& entry;
  const CteRun& run;
  std::vector<std::string> columns;
  std::vector<Collation> collations;
  std::vector<Row> rows;  // the result so far
  std::optional<DistinctSet> seen;
};

// The index should count from 0 within each pass, so that the flag is read at the first row and
// then at rows 256, 512 and so on.
SqlResult<void> poll_every_256(std::size_t i, const buffer::CancelFlag* cancel) {
  if (i % 256 == 0 && buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return {};
}

// What a row costs the read budget: its values and the bytes they hold.
std::uint64_t row_footprint(const Row& row) {
  // A row of two values, one of them the text 'abc', costs 2 * sizeof(Value) + 3 bytes. Only Text
  // values add to the fixed part.
  std::uint64_t bytes = sizeof(Value) * row.size();
  for (const Value& v : row) {
    if (v.tag() == ValueTag::Text) bytes += v.as_text().size();
  }
  return bytes;
}

// Appends the member's output rows that are new (all of them for UNION ALL), charging
// each to the budget; gives how many were appended.
SqlResult<std::size_t> append_new_rows(Recursion& r, std::vector<Row>& produced) {
  const std::size_t before = r.rows.size();
  for (std::size_t i = 0; i < produced.size(); ++i) {
    if (auto polled = poll_every_256(i, r.run.cancel); !polled) {
      return std::unexpected(polled.error());
    }
    // Testing for duplicates before charging means that a dropped row costs no budget. The set
    // also remembers the new row, so a repeat within the same batch is dropped too.
    if (r.seen && !r.seen->insert_distinct_row(produced[i])) continue;
    if (auto charged = txn::charge_read_budget(r.run.budget, row_footprint(produced[i]));
        !charged) {
      return std::unexpected(SqlError::storage(charged.error()));
    }
    // The row is moved out, so produced must not be read by the caller afterwards.
    r.rows.push_back(std::move(produced[i]));
  }
  return r.rows.size() - before;
}

// An iteration that adds rows as the last one allowed leaves the recursion unfinished.
SqlResult<void> check_iteration_limit(const Recursion& r, std::uint64_t iteration,
                                      std::size_t added) {
  // Iterations count from 0: number 9999 is the 10000th run and fails if it added a row, but
  // succeeds if it added none.
  if (added > 0 && iteration + 1 >= kMaxIterations) {
    return std::unexpected(SqlError::recursive_cte_max_iterations(r.entry.name, kMaxIterations));
  }
  return {};
}

// The member the direct strategy evaluates row by row: a SELECT from the entry alone
// with no shaping clause and no subquery.
const SelectStmt* direct_member(const SelectBody& member, const std::string& name) {
  if (member.kind() != SelectBody::Kind::Select) return nullptr;
  const SelectStmt& s = *std::get<Box<SelectStmt>>(member.node);
  // Anything beyond FROM, WHERE and the select list needs the query pipeline, so the member then
  // goes to run_general.
  if (!s.from || !base::ascii_iequals(*s.from, name) || s.from_subquery || s.from_args ||
      s.from_json_table || !s.joins.empty() || !s.group_by.empty() || s.distinct || s.having ||
      s.limit || s.offset || !s.order_by.empty() || select_has_subquery(s)) {
    return nullptr;
  }
  return &s;
}

SqlResult<void> run_direct(Recursion& r, const SelectStmt& member) {
  std::size_t width = 0;
  for (const SelectItem& item : member.columns) {
    // An item that is not an expression stands for all of the entry's columns. For an entry of two
    // columns, SELECT * has width 2 and passes, while SELECT *, n has width 3 and fails.
    width += item.kind == SelectItem::Kind::Expr ? 1 : r.columns.size();
  }
  if (width != r.columns.size()) {
    return std::unexpected(SqlError::compound_column_count_mismatch(r.columns.size(), width));
  }
  auto schema = build_relation_schema(r.entry.name, r.columns, r.collations);
  if (!schema) return std::unexpected(std::move(schema.error()));
  const ColumnMap map = build_column_map(schema->columns);
  std::size_t begin = 0;
  for (std::uint64_t iteration = 0;; ++iteration) {
    if (buffer::is_cancelled(r.run.cancel)) return std::unexpected(interrupted_error());
    // Rows from begin to end are the working table, a window onto the result itself, so nothing is
    // cloned. For SELECT 1 UNION ALL SELECT n + 1 with WHERE n < 3, the windows are [0,1), [1,2)
    // and [2,3); the last adds nothing, and the next pass finds begin equal to end and returns.
    const std::size_t end = r.rows.size();
    if (begin == end) return {};
    // New rows are gathered apart because appending to r.rows could move the row that the context
    // is reading.
    std::vector<Row> produced;
    for (std::size_t i = begin; i < end; ++i) {
      // Subtracting begin restarts the count, so even a short window reads the flag at its first
      // row.
      if (auto polled = poll_every_256(i - begin, r.run.cancel); !polled) return polled;
      EvalContext context;
      context.columns = &map;
      context.row = r.rows[i];
      context.cancel = r.run.cancel;
      const EvalCall call{context};
      if (member.where_clause) {
        auto keep = eval_expr(*member.where_clause, call);
        if (!keep) return std::unexpected(std::move(keep.error()));
        if (!condition_truth(*keep)) continue;
      }
      Row out;
      out.reserve(width);
      for (const SelectItem& item : member.columns) {
        if (item.kind != SelectItem::Kind::Expr) {
          out.insert(out.end(), r.rows[i].begin(), r.rows[i].end());
          continue;
        }
        auto value = eval_expr(item.expr, call);
        if (!value) return std::unexpected(std::move(value.error()));
        out.push_back(std::move(*value));
      }
      produced.push_back(std::move(out));
    }
    // Moved before the append, so the next window holds exactly the rows added now.
    begin = end;
    auto added = append_new_rows(r, produced);
    if (!added) return std::unexpected(std::move(added.error()));
    if (auto limited = check_iteration_limit(r, iteration, *added); !limited) return limited;
  }
}

SqlResult<void> run_general(Recursion& r, const SelectBody& member, const CteScope& scope) {
  auto working = clone_rows_interruptible(r.rows, r.run.cancel);
  if (!working) return std::unexpected(std::move(working.error()));
  // The entry is bound in a private copy, which leaves the caller's scope without the working
  // table.
  CteScope working_scope = scope;
  auto bind = [&](std::vector<Row> rows) {
    // Each call replaces the previous working table, so the member sees only the latest rows and
    // not the whole result.
    working_scope.entries[r.entry.name] = std::make_shared<const MaterializedCte>(
        MaterializedCte{r.columns, std::move(rows), r.collations});
  };
  // An empty anchor means the member never runs.
  bool more = !working->empty();
  bind(std::move(*working));
  for (std::uint64_t iteration = 0; more; ++iteration) {
    if (buffer::is_cancelled(r.run.cancel)) return std::unexpected(interrupted_error());
    auto result = r.run.run_body(member, working_scope);
    if (!result) return std::unexpected(std::move(result.error()));
    // Checked on every run and before appending, so no row of another width enters the result.
    if (result->columns.size() != r.columns.size()) {
      return std::unexpected(
          SqlError::compound_column_count_mismatch(r.columns.size(), result->columns.size()));
    }
    // Marks where this run's rows will start, which after the append gives the slice for the next
    // working table.
    const std::size_t before = r.rows.size();
    auto added = append_new_rows(r, result->rows);
    if (!added) return std::unexpected(std::move(added.error()));
    more = *added > 0;
    if (more) {
      // The slice is copied because its rows must also stay in r.rows as part of the result.
      auto next = clone_rows_interruptible(
          std::vector<Row>(r.rows.begin() + static_cast<std::ptrdiff_t>(before), r.rows.end()),
          r.run.cancel);
      if (!next) return std::unexpected(std::move(next.error()));
      bind(std::move(*next));
    }
    if (auto limited = check_iteration_limit(r, iteration, *added); !limited) return limited;
  }
  return {};
}

}  // namespace

SqlResult<MaterializedCte> evaluate_recursive_cte(const CteDefinition& entry, const CteScope& scope,
                                                  const CteRun& run) {
  if (buffer::is_cancelled(run.cancel)) return std::unexpected(interrupted_error());
  const auto kind = entry.body.kind();
  if (kind == SelectBody::Kind::Insert || kind == SelectBody::Kind::Update ||
      kind == SelectBody::Kind::Delete) {
    return std::unexpected(SqlError::unsupported(
        "Recursive self-references in data-modifying statements are not allowed"));
  }
  // The operator test reads the body as a compound, so it must come after the kind test. UNION ALL
  // passes here too, as ALL is a separate flag.
  if (kind != SelectBody::Kind::Compound ||
      std::get<Box<CompoundSelect>>(entry.body.node)->op != CompoundOp::Union) {
    return std::unexpected(SqlError::recursive_cte_no_union(entry.name));
  }
  const CompoundSelect& compound = *std::get<Box<CompoundSelect>>(entry.body.node);
  // The anchor runs in the scope as given, before any rows of this entry are bound.
  auto anchor = run.run_body(compound.left, scope);
  if (!anchor) return std::unexpected(std::move(anchor.error()));
  Recursion r{entry, run, std::move(anchor->columns), std::move(anchor->collations), {}, {}};
  if (!entry.column_aliases.empty()) {
    if (entry.column_aliases.size() != r.columns.size()) {
      return std::unexpected(SqlError::cte_column_alias_mismatch(
          entry.name, entry.column_aliases.size(), r.columns.size()));
    }
    r.columns = entry.column_aliases;
  } else {
    r.columns = derived_column_names(entry.body, std::move(r.columns));
  }
  // Columns for which the anchor gave no collation compare as Binary. This must precede the
  // distinct set, which takes one collation byte per column.
  r.collations.resize(r.columns.size(), Collation::Binary);
  if (!compound.all) {
    std::vector<std::uint8_t> bytes;
    for (Collation c : r.collations) bytes.push_back(static_cast<std::uint8_t>(c));
    r.seen.emplace(std::move(bytes));
  }
  // The anchor's rows take the same route as later ones, so UNION also removes duplicates within
  // the anchor and its rows are charged to the budget.
  if (auto added = append_new_rows(r, anchor->rows); !added) {
    return std::unexpected(std::move(added.error()));
  }
  const SelectStmt* direct = direct_member(compound.right, entry.name);
  auto done = direct != nullptr ? run_direct(r, *direct) : run_general(r, compound.right, scope);
  if (!done) return std::unexpected(std::move(done.error()));
  if (buffer::is_cancelled(run.cancel)) return std::unexpected(interrupted_error());
  return MaterializedCte{std::move(r.columns), std::move(r.rows), std::move(r.collations)};
}

}  // namespace keldorn::sql
