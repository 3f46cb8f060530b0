// A WHERE clause prepared once for testing many rows of one table. When every conjunct
// compares a column with a literal or a parameter, tests a column against a prepared
// IN set, tests a column for NULL, or is an OR of such tests, a row costs one comparison
// or one set probe per test through the evaluator's own operators, with the constant
// evaluated once and the collation chosen as the evaluator chooses it; any other clause is
// compiled once (compile_expr) and its tree evaluated whole. Either way a row passes
// exactly when the evaluator finds the clause true, and the evaluator's errors come out
// as they are (every test is made, left to right, as the evaluator's AND and OR evaluate
// both sides).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/compiled_expr.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

class RowFilter {
 public:
  // `where` and `columns` (names to row positions) must outlive the filter.
  RowFilter(const Expr& where, const ColumnMap& columns, const buffer::CancelFlag* cancel);

  SqlResult<bool> passes(std::span<const Value> row) const;

  // Every conjunct became a column-against-constant comparison.
  bool compiled() const { return compiled_; }

  // Two integers compared as the evaluator's operator compares them, without its
  // dispatch; `op` is a comparison.
  static bool compare_integers(std::int64_t a, BinaryOperator op, std::int64_t b) {
    switch (op) {
      case BinaryOperator::Eq:
        return a == b;
      case BinaryOperator::NotEq:
        return a != b;
      case BinaryOperator::Lt:
        return a < b;
      case BinaryOperator::LtEq:
        return a <= b;
      case BinaryOperator::Gt:
        return a > b;
      default:
        return a >= b;
    }
  }

  enum class NullTest : std::uint8_t { None, IsNull, IsNotNull };

  // One conjunct the stored cells can answer: a column compared with an Integer
  // constant, or (null_test set) a column tested for NULL.
  struct CellTest {
    std::size_t position = 0;
    BinaryOperator op = BinaryOperator::Eq;
    std::int64_t constant = 0;
    bool column_left = true;
    NullTest null_test = NullTest::None;

    // A comparison's truth when the column holds the Integer `column`.
    bool holds(std::int64_t column) const {
      return column_left ? compare_integers(column, op, constant)
                         : compare_integers(constant, op, column);
    }
  };
  // The conjuncts when each compares a column with an Integer constant or tests it for
  // NULL: on a row whose compared columns all hold Integers, passes() is true exactly
  // when every comparison holds and every tested column is NULL or not as asked.
  std::optional<std::vector<CellTest>> cell_tests() const;

 private:
  struct Comparison {
    std::size_t position = 0;
    Value constant;
    BinaryOperator op = BinaryOperator::Eq;
    bool column_left = true;
    // Applied when both sides are texts, as the evaluator does.
    std::uint8_t collation = 0;
    // Set for `column IN (set)`: the probe replaces the comparison, its collation
    // applied to a text needle.
    const Expr::InSet* in_set = nullptr;
    // Set for `column IS [NOT] NULL`, which replaces the comparison.
    NullTest null_test = NullTest::None;
    // The tests of an OR, in their order, which replace the comparison: true when one is.
    std::vector<Comparison> any_of;
  };

  std::optional<Comparison> compile_in_set(const Expr::InSet& in) const;
  std::optional<Comparison> compile_null_test(const Expr& operand, NullTest test) const;
  // One conjunct that is no OR.
  std::optional<Comparison> compile_test(const Expr& test) const;
  // The tests of an OR chain, left to right; false when one does not compile.
  bool compile_disjuncts(const Expr& expr, std::vector<Comparison>& out) const;
  SqlResult<bool> holds(const Comparison& c, std::span<const Value> row) const;

  bool compile();

  const Expr* where_;
  const ColumnMap* columns_;
  const buffer::CancelFlag* cancel_;
  std::vector<Comparison> comparisons_;
  bool compiled_ = false;
  // The whole clause's tree, when it is not all comparisons.
  Box<CompiledExpr> tree_;
};

}  // namespace keldorn::sql
