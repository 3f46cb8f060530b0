/*
 * Turns a WHERE clause, at construction, into a flat list of per-column tests, or into one
 * compiled tree when some part does not fit that form. Names are resolved to positions, constants
 * evaluated and collations picked up front, so testing a row only reads its cells and compares.
 * The choice covers the whole clause: list and tree are never mixed. Row tests and cell_tests read
 * the same list, which does not change after construction.
 */
#include "keldorn-sql/executor/helpers/row_filter.h"

#include "keldorn-sql/eval/collated_comparison.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/helpers/compile_expr.h"
#include "keldorn-sql/planner/conjuncts.h"
#include "keldorn-sql/types/condition_truth.h"

namespace keldorn::sql {
namespace {

bool is_constant(const Expr& e) {
  return e.kind() == Expr::Kind::Literal || e.kind() == Expr::Kind::Parameter;
}

}  // namespace

RowFilter::RowFilter(const Expr& where, const ColumnMap& columns, const buffer::CancelFlag* cancel)
    : where_(&where), columns_(&columns), cancel_(cancel) {
  compiled_ = compile();
  if (!compiled_) {
    // compile can give up partway, with earlier conjuncts already stored; they go, because the
    // tree covers the whole clause.
    comparisons_.clear();
    tree_ = Box<CompiledExpr>(compile_expr(where, columns));
  }
}

std::optional<RowFilter::Comparison> RowFilter::compile_in_set(const Expr::InSet& in) const {
  if (!in.expr || !in.values || in.expr->kind() != Expr::Kind::Column) return std::nullopt;
  auto position = columns_->resolve_column(in.expr->get_if<Expr::Column>()->name);
  if (!position) return std::nullopt;
  Comparison c;
  c.position = *position;
  c.in_set = &in;
  // The collation found for the needle expression wins, and the one recorded with the set counts
  // only when there is none. Whatever is left that is no text collation becomes kNoCollation.
  c.collation = expr_collation(*in.expr, *columns_);
  if (c.collation == kNoCollation) c.collation = static_cast<std::uint8_t>(in.collation);
  if (!is_text_collation(c.collation)) c.collation = kNoCollation;
  return c;
}

std::optional<RowFilter::Comparison> RowFilter::compile_null_test(const Expr& operand,
                                                                  NullTest test) const {
  if (operand.kind() != Expr::Kind::Column) return std::nullopt;
  auto position = columns_->resolve_column(operand.get_if<Expr::Column>()->name);
  if (!position) return std::nullopt;
  Comparison c;
  c.position = *position;
  c.null_test = test;
  return c;
}

// An empty result means the test has no flat form, and it sends the whole clause to the tree, not
// just this conjunct.
std::optional<RowFilter::Comparison> RowFilter::compile_test(const Expr& test) const {
  if (const auto* in = test.get_if<Expr::InSet>()) return compile_in_set(*in);
  if (const auto* is_null = test.get_if<Expr::IsNull>()) {
    if (!is_null->expr) return std::nullopt;
    return compile_null_test(*is_null->expr, NullTest::IsNull);
  }
  if (const auto* not_null = test.get_if<Expr::IsNotNull>()) {
    if (!not_null->expr) return std::nullopt;
    return compile_null_test(*not_null->expr, NullTest::IsNotNull);
  }
  const auto* cmp = test.get_if<Expr::BinaryOp>();
  if (cmp == nullptr || !is_comparison_operator(cmp->op)) return std::nullopt;
  Comparison c;
  c.op = cmp->op;
  const Expr* column = nullptr;
  const Expr* constant = nullptr;
  if (cmp->left->kind() == Expr::Kind::Column && is_constant(*cmp->right)) {
    column = &*cmp->left;
    constant = &*cmp->right;
  } else if (is_constant(*cmp->left) && cmp->right->kind() == Expr::Kind::Column) {
    constant = &*cmp->left;
    column = &*cmp->right;
    // The operator is kept as written and only the operand order is remembered. For `5 < x` and a
    // row with x = 7, the test later runs as 5 < 7, not as 7 < 5.
    c.column_left = false;
  } else {
    return std::nullopt;
  }
  auto position = columns_->resolve_column(column->get_if<Expr::Column>()->name);
  if (!position) return std::nullopt;
  c.position = *position;
  EvalContext context;
  context.columns = columns_;
  context.cancel = cancel_;
  auto value = eval_expr(*constant, context);
  // A constructor has no way to return an error, so a constant that fails to evaluate only rules
  // out the flat form; a failure can then surface only when a row is tested.
  if (!value) return std::nullopt;
  c.constant = std::move(*value);
  // Takes the operands in written order, not as column and constant, so the choice matches the
  // evaluator's.
  c.collation = comparison_collation(*cmp->left, *cmp->right, *columns_);
  return c;
}

// Flattens nested ORs into one list: `a = 1 OR b = 2 OR c = 3` gives three tests. On false, `out`
// may hold some of them, which is harmless because the caller drops the group.
bool RowFilter::compile_disjuncts(const Expr& expr, std::vector<Comparison>& out) const {
  if (const auto* b = expr.get_if<Expr::BinaryOp>(); b != nullptr && b->op == BinaryOperator::Or) {
    return b->left && b->right && compile_disjuncts(*b->left, out) &&
           compile_disjuncts(*b->right, out);
  }
  auto test = compile_test(expr);
  if (!test) return false;
  out.push_back(std::move(*test));
  return true;
}

bool RowFilter::compile() {
  for (const Expr* conjunct : split_conjuncts(*where_)) {
    if (const auto* b = conjunct->get_if<Expr::BinaryOp>();
        b != nullptr && b->op == BinaryOperator::Or) {
      // Only any_of is filled in a group; its being non-empty is what marks the entry as an OR, so
      // position and operator keep unused defaults.
      Comparison group;
      if (!compile_disjuncts(*conjunct, group.any_of)) return false;
      comparisons_.push_back(std::move(group));
      continue;
    }
    auto test = compile_test(*conjunct);
    if (!test) return false;
    comparisons_.push_back(std::move(*test));
  }
  // With no tests, passes would accept every row, so an empty list is left to the tree.
  return !comparisons_.empty();
}

// All or nothing: a single conjunct that cells cannot answer yields nullopt, since a partial list
// would accept too many rows.
std::optional<std::vector<RowFilter::CellTest>> RowFilter::cell_tests() const {
  if (!compiled_) return std::nullopt;
  std::vector<CellTest> tests;
  for (const Comparison& c : comparisons_) {
    if (!c.any_of.empty()) return std::nullopt;
    if (c.null_test != NullTest::None) {
      CellTest test;
      test.position = c.position;
      test.null_test = c.null_test;
      tests.push_back(test);
      continue;
    }
    // `x = 5` qualifies, while a text, NULL or other non-Integer constant does not, because
    // CellTest holds a plain 64-bit integer.
    if (c.in_set != nullptr || c.constant.tag() != ValueTag::Integer) return std::nullopt;
    tests.push_back({c.position, c.op, c.constant.as_integer(), c.column_left, NullTest::None});
  }
  return tests;
}

SqlResult<bool> RowFilter::passes(std::span<const Value> row) const {
  if (!compiled_) {
    EvalContext context;
    context.columns = columns_;
    context.row = row;
    context.cancel = cancel_;
    auto value = eval_compiled_expr(*tree_, context);
    if (!value) return std::unexpected(std::move(value.error()));
    return condition_truth(*value);
  }
  // Neither loop stops early: a later test may fail with an error that must be reported even when
  // the result is already settled. Each test is first reduced to true or not true, which is enough
  // here because AND and OR alone cannot make a true result out of an unknown one.
  bool all_true = true;
  for (const Comparison& c : comparisons_) {
    if (c.any_of.empty()) {
      auto holds_here = holds(c, row);
      if (!holds_here) return std::unexpected(std::move(holds_here.error()));
      all_true = all_true && *holds_here;
      continue;
    }
    bool any = false;
    for (const Comparison& d : c.any_of) {
      auto holds_here = holds(d, row);
      if (!holds_here) return std::unexpected(std::move(holds_here.error()));
      any = any || *holds_here;
    }
    all_true = all_true && any;
  }
  return all_true;
}

SqlResult<bool> RowFilter::holds(const Comparison& c, std::span<const Value> row) const {
  if (c.position >= row.size()) {
    return std::unexpected(SqlError::plan("filter column outside the row (internal error)"));
  }
  const Value& column = row[c.position];
  if (c.null_test != NullTest::None) return column.is_null() == (c.null_test == NullTest::IsNull);
  if (c.in_set != nullptr) {
    // Decided for each row, from the type of the cell at hand; a needle that is not text is probed
    // without a collation.
    const std::uint8_t collation = column.tag() == ValueTag::Text ? c.collation : kNoCollation;
    auto member = eval_in_set(column, *c.in_set->values, c.in_set->families, c.in_set->has_null,
                              c.in_set->negated, collation);
    if (!member) return std::unexpected(std::move(member.error()));
    return condition_truth(*member);
  }
  // Shortcut for the Integer pair, which needs no collation and cannot fail; every other pairing,
  // NULL included, goes through the evaluator's operator.
  if (column.tag() == ValueTag::Integer && c.constant.tag() == ValueTag::Integer) {
    const std::int64_t a = c.column_left ? column.as_integer() : c.constant.as_integer();
    const std::int64_t b = c.column_left ? c.constant.as_integer() : column.as_integer();
    return compare_integers(a, c.op, b);
  }
  const bool texts = column.tag() == ValueTag::Text && c.constant.tag() == ValueTag::Text;
  const std::uint8_t collation = texts ? c.collation : kNoCollation;
  auto result = c.column_left
                    ? eval_binary_op_collated(column, c.op, c.constant, collation, cancel_)
                    : eval_binary_op_collated(c.constant, c.op, column, collation, cancel_);
  if (!result) return std::unexpected(std::move(result.error()));
  return condition_truth(*result);
}

}  // namespace keldorn::sql
