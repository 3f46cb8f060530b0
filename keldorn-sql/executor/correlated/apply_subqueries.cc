/*
 * Replaces the subqueries in an expression with their results. The tree is rebuilt from the leaves
 * up, and each subquery goes whole to the caller's runner, which returns rows, nothing or an
 * error. Rows become a literal, a set or an array depending on where the subquery stood; nothing
 * leaves the subquery in place. The input expression is not modified, and the first error ends the
 * rewrite.
 */
#include "keldorn-sql/executor/correlated/apply_subqueries.h"

#include <utility>

#include "keldorn-sql/eval/collated_comparison.h"
#include "keldorn-sql/eval/eval_headroom.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {
namespace {

// An empty list or the no-collation marker in the first place means Binary. Only the first column
// counts, because callers accept one-column results alone.
Collation first_collation(const SubqueryRows& rows) {
  if (rows.column_collations.empty() || rows.column_collations[0] == kNoCollationByte)
    return Collation::Binary;
  return static_cast<Collation>(rows.column_collations[0]);
}

// Holds only a reference to the runner, so the runner must outlive it and any state the runner
// keeps is shared by all subqueries of the expression.
class Rewriter {
 public:
  explicit Rewriter(SubqueryRunner& runner) : runner_(runner) {}

  // Every level of recursion passes through this wrapper, so that deep expressions are guarded at
  // each nested node and not just at the root.
  SqlResult<Expr> rewrite(const Expr& e) {
    return with_eval_headroom([&] { return rewrite_node(e); });
  }

 private:
  // An empty box stays empty. Optional parts such as a function's filter, LIKE's escape or CASE's
  // operand and ELSE can therefore be passed without a test.
  SqlResult<Box<Expr>> rewrite_box(const Box<Expr>& e) {
    if (!e) return Box<Expr>();
    auto r = rewrite(*e);
    if (!r) return std::unexpected(std::move(r.error()));
    return Box<Expr>(std::move(*r));
  }

  SqlResult<std::vector<Expr>> rewrite_list(const std::vector<Expr>& list) {
    std::vector<Expr> out;
    out.reserve(list.size());
    for (const Expr& e : list) {
      auto r = rewrite(e);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }

  // Listed kinds are rebuilt from rewritten children. A replacement made from rows is not
  // rewritten again.
  SqlResult<Expr> rewrite_node(const Expr& e) {
    using Kind = Expr::Kind;
    switch (e.kind()) {
      case Kind::ScalarSubquery: {
        auto rows = runner_(*e.get_if<Expr::ScalarSubquery>()->subquery);
        if (!rows) return std::unexpected(std::move(rows.error()));
        // The outer result reports failure and the inner one whether the runner produced rows.
        // Without rows the node is kept as it was.
        if (!*rows) return e;
        return scalar_literal(**rows);
      }
      case Kind::Exists: {
        const auto& x = *e.get_if<Expr::Exists>();
        auto rows = runner_(*x.subquery);
        if (!rows) return std::unexpected(std::move(rows.error()));
        if (!*rows) return e;
        // EXISTS over three rows compares false with false and gives true; NOT EXISTS over three
        // rows compares false with true and gives false. The column count does not matter here,
        // unlike in the other subquery forms.
        return Expr(Expr::Literal{Value::boolean((*rows)->rows.empty() == x.negated)});
      }
      case Kind::InSubquery: {
        const auto& in = *e.get_if<Expr::InSubquery>();
        // The left side is rewritten before the subquery runs, so its error is the one returned if
        // both would fail.
        auto left = rewrite_box(in.expr);
        if (!left) return std::unexpected(std::move(left.error()));
        auto rows = runner_(*in.subquery);
        if (!rows) return std::unexpected(std::move(rows.error()));
        // Even when the subquery stays, the left side may have held subqueries that were replaced,
        // so the node is rebuilt around the new left side.
        if (!*rows) return Expr(Expr::InSubquery{std::move(*left), in.subquery, in.negated});
        return in_set_from_rows(std::move(**left), **rows, in.negated);
      }
      case Kind::Quantified: {
        const auto& q = *e.get_if<Expr::Quantified>();
        Expr::Quantified out;
        out.op = q.op;
        out.quantifier = q.quantifier;
        // The right side is a subquery or an ordinary expression. Rows turn it into an array
        // expression, so the operator and quantifier then apply to an array operand.
        if (q.right.is_subquery()) {
          auto rows = runner_(*std::get<Box<SelectStmt>>(q.right.node));
          if (!rows) return std::unexpected(std::move(rows.error()));
          if (!*rows) {
            out.right = q.right;
          } else {
            auto array = array_from_rows(**rows);
            if (!array) return std::unexpected(std::move(array.error()));
            out.right.node = Box<Expr>(std::move(*array));
          }
        } else {
          auto right = rewrite_box(std::get<Box<Expr>>(q.right.node));
          if (!right) return std::unexpected(std::move(right.error()));
          out.right.node = std::move(*right);
        }
        // The right side has already been handled, so its error takes precedence over one from the
        // left.
        auto left = rewrite_box(q.left);
        if (!left) return std::unexpected(std::move(left.error()));
        out.left = std::move(*left);
        return Expr(std::move(out));
      }
      case Kind::InSet: {
        // The candidates are already values and are copied with the node; only the tested
        // expression can still hold a subquery.
        Expr::InSet out = *e.get_if<Expr::InSet>();
        auto left = rewrite_box(out.expr);
        if (!left) return std::unexpected(std::move(left.error()));
        out.expr = std::move(*left);
        return Expr(std::move(out));
      }
      case Kind::BinaryOp: {
        const auto& b = *e.get_if<Expr::BinaryOp>();
        // Both operands are rewritten whatever the operator, so a subquery on the right of an AND
        // is run even if the left side would turn out false.
        auto left = rewrite_box(b.left);
        if (!left) return std::unexpected(std::move(left.error()));
        auto right = rewrite_box(b.right);
        if (!right) return std::unexpected(std::move(right.error()));
        return Expr(Expr::BinaryOp{std::move(*left), b.op, std::move(*right)});
      }
      case Kind::IsDistinctFrom: {
        const auto& d = *e.get_if<Expr::IsDistinctFrom>();
        auto left = rewrite_box(d.left);
        if (!left) return std::unexpected(std::move(left.error()));
        auto right = rewrite_box(d.right);
        if (!right) return std::unexpected(std::move(right.error()));
        return Expr(Expr::IsDistinctFrom{std::move(*left), std::move(*right), d.negated});
      }
      case Kind::UnaryOp: {
        const auto& u = *e.get_if<Expr::UnaryOp>();
        auto operand = rewrite_box(u.expr);
        if (!operand) return std::unexpected(std::move(operand.error()));
        return Expr(Expr::UnaryOp{u.op, std::move(*operand)});
      }
      case Kind::IsNull: {
        auto operand = rewrite_box(e.get_if<Expr::IsNull>()->expr);
        if (!operand) return std::unexpected(std::move(operand.error()));
        return Expr(Expr::IsNull{std::move(*operand)});
      }
      case Kind::IsNotNull: {
        auto operand = rewrite_box(e.get_if<Expr::IsNotNull>()->expr);
        if (!operand) return std::unexpected(std::move(operand.error()));
        return Expr(Expr::IsNotNull{std::move(*operand)});
      }
      case Kind::Cast: {
        const auto& c = *e.get_if<Expr::Cast>();
        auto operand = rewrite_box(c.expr);
        if (!operand) return std::unexpected(std::move(operand.error()));
        return Expr(Expr::Cast{std::move(*operand), c.data_type});
      }
      case Kind::Collate: {
        const auto& c = *e.get_if<Expr::Collate>();
        auto operand = rewrite_box(c.expr);
        if (!operand) return std::unexpected(std::move(operand.error()));
        return Expr(Expr::Collate{std::move(*operand), c.collation});
      }
      case Kind::Function: {
        const auto& f = *e.get_if<Expr::Function>();
        auto args = rewrite_list(f.args);
        if (!args) return std::unexpected(std::move(args.error()));
        auto filter = rewrite_box(f.filter);
        if (!filter) return std::unexpected(std::move(filter.error()));
        return Expr(Expr::Function{f.name, std::move(*args), f.distinct, std::move(*filter)});
      }
      case Kind::InList: {
        const auto& in = *e.get_if<Expr::InList>();
        auto left = rewrite_box(in.expr);
        if (!left) return std::unexpected(std::move(left.error()));
        auto list = rewrite_list(in.list);
        if (!list) return std::unexpected(std::move(list.error()));
        return Expr(Expr::InList{std::move(*left), std::move(*list), in.negated});
      }
      case Kind::Between: {
        const auto& b = *e.get_if<Expr::Between>();
        auto v = rewrite_box(b.expr);
        if (!v) return std::unexpected(std::move(v.error()));
        auto low = rewrite_box(b.low);
        if (!low) return std::unexpected(std::move(low.error()));
        auto high = rewrite_box(b.high);
        if (!high) return std::unexpected(std::move(high.error()));
        return Expr(Expr::Between{std::move(*v), std::move(*low), std::move(*high), b.negated});
      }
      case Kind::Like: {
        const auto& l = *e.get_if<Expr::Like>();
        // The escape is rewritten first, then the value, then the pattern. That order decides
        // which subquery runs first and which error is returned.
        auto escape = rewrite_box(l.escape);
        if (!escape) return std::unexpected(std::move(escape.error()));
        auto v = rewrite_box(l.expr);
        if (!v) return std::unexpected(std::move(v.error()));
        auto pattern = rewrite_box(l.pattern);
        if (!pattern) return std::unexpected(std::move(pattern.error()));
        return Expr(Expr::Like{std::move(*v), std::move(*pattern), std::move(*escape), l.negated});
      }
      case Kind::Case: {
        const auto& c = *e.get_if<Expr::Case>();
        Expr::Case out;
        auto operand = rewrite_box(c.operand);
        if (!operand) return std::unexpected(std::move(operand.error()));
        out.operand = std::move(*operand);
        // No condition is evaluated here, so subqueries in every WHEN and THEN are run, including
        // those of branches that no row will take.
        for (const auto& [when, then] : c.conditions) {
          auto w = rewrite(when);
          if (!w) return std::unexpected(std::move(w.error()));
          auto t = rewrite(then);
          if (!t) return std::unexpected(std::move(t.error()));
          out.conditions.emplace_back(std::move(*w), std::move(*t));
        }
        auto otherwise = rewrite_box(c.else_result);
        if (!otherwise) return std::unexpected(std::move(otherwise.error()));
        out.else_result = std::move(*otherwise);
        return Expr(std::move(out));
      }
      case Kind::Coalesce: {
        auto args = rewrite_list(e.get_if<Expr::Coalesce>()->args);
        if (!args) return std::unexpected(std::move(args.error()));
        return Expr(Expr::Coalesce{std::move(*args)});
      }
      default:
        // Kinds without a case are copied as they stand, without a visit to their children.
        return e;
    }
  }

  SubqueryRunner& runner_;
};

}  // namespace

// The column count is checked before the rows, so a two-column result fails even when it is empty.
// With one column, no rows give NULL, one row gives its value and two rows are an error.
SqlResult<Expr> scalar_literal(const SubqueryRows& rows) {
  if (rows.columns.size() != 1) return std::unexpected(SqlError::subquery_multiple_columns());
  if (rows.rows.size() > 1) return std::unexpected(SqlError::subquery_multiple_rows());
  if (rows.rows.empty()) return Expr(Expr::Literal{Value::null()});
  return Expr(Expr::Literal{rows.rows[0].empty() ? Value::null() : rows.rows[0][0]});
}

// NULLs from the subquery are kept among the candidates, and no rows give an empty candidate list.
// The comparison collation comes from the subquery's column.
SqlResult<Expr> in_set_from_rows(Expr left, const SubqueryRows& rows, bool negated) {
  if (rows.columns.size() != 1) return std::unexpected(SqlError::subquery_multiple_columns());
  std::vector<Value> candidates;
  candidates.reserve(rows.rows.size());
  for (const Row& row : rows.rows) candidates.push_back(row.empty() ? Value::null() : row[0]);
  return build_in_set(std::move(left), std::move(candidates), negated, first_collation(rows));
}

// Takes the rows by value so that cells can be moved out: a caller that gives up its rows avoids
// copying them. A row without cells counts as NULL, which keeps one value per row.
std::vector<Value> first_column_values(std::vector<Row> rows) {
  std::vector<Value> values;
  values.reserve(rows.size());
  for (Row& row : rows) values.push_back(row.empty() ? Value::null() : std::move(row[0]));
  return values;
}

// The array travels as a bound column, not a literal, because that node carries a collation beside
// the value. The rows are const here, so they are copied before their cells are taken.
SqlResult<Expr> array_from_rows(const SubqueryRows& rows) {
  if (rows.columns.size() != 1) return std::unexpected(SqlError::subquery_multiple_columns());
  return Expr(
      Expr::BoundColumn{Value::array(first_column_values(rows.rows)), first_collation(rows)});
}

// The rewriter lives for this one call. An error from the runner reaches the caller unchanged,
// with no partly rewritten expression.
SqlResult<Expr> apply_subqueries(const Expr& expr, SubqueryRunner& runner) {
  Rewriter rewriter(runner);
  return rewriter.rewrite(expr);
}

}  // namespace keldorn::sql
