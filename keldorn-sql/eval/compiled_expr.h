// A compiled row expression: the compact tree that compile_expr makes of an expression
// once, so that a predicate tested on many rows pays for name lookups and collation
// choices once instead of per row. A node is a constant value, a row slot, a parameter,
// a binary operator with its comparison collation fixed, a unary operator, IS [NOT]
// NULL, or a reference to a source expression left to the evaluator, which must outlive
// the tree. The tree owns its nodes and refers to no column map. Evaluated against a
// row, it gives exactly the value or the error that eval_expr gives for its source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>

#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/parser/box.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

class CompiledExpr {
 public:
  // The node tags past the value kinds: a constant node's tag is its value's (0-15).
  enum class Kind : std::uint8_t {
    Column = 16,
    Parameter,
    Binary,
    Unary,
    IsNull,
    IsNotNull,
    General,
  };

  struct Column {
    std::size_t slot = 0;
  };
  struct Parameter {
    std::uint64_t number = 1;  // as written, counted from 1
  };
  struct Binary {
    Box<CompiledExpr> left;
    Box<CompiledExpr> right;
    BinaryOperator op = BinaryOperator::Eq;
    std::uint8_t collation = 255;  // 1 NOCASE, 2 RTRIM, 255 none
  };
  struct Unary {
    Box<CompiledExpr> operand;
    UnaryOperator op = UnaryOperator::Neg;
  };
  struct IsNull {
    Box<CompiledExpr> operand;
  };
  struct IsNotNull {
    Box<CompiledExpr> operand;
  };
  struct General {
    const Expr* expr = nullptr;
  };

  // In tag order after the constant.
  using Node = std::variant<Value, Column, Parameter, Binary, Unary, IsNull, IsNotNull, General>;

  explicit CompiledExpr(Node node) : node_(std::move(node)) {}

  std::uint8_t tag() const {
    if (const Value* constant = std::get_if<Value>(&node_)) {
      return static_cast<std::uint8_t>(constant->tag());
    }
    return static_cast<std::uint8_t>(static_cast<std::size_t>(Kind::Column) + node_.index() - 1);
  }

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&node_);
  }

  const Node& node() const { return node_; }

 private:
  Node node_;
};

// The tree's value against the call's row: slots index the row, parameters come from
// the context (or the thread's statement), a general node is eval_expr of its source
// under the same call. The first error of an operand ends the evaluation.
SqlResult<Value> eval_compiled_expr(const CompiledExpr& expr, const EvalCall& call);

inline SqlResult<Value> eval_compiled_expr(const CompiledExpr& expr, const EvalContext& context) {
  return eval_compiled_expr(expr, EvalCall{context, nullptr});
}

}  // namespace keldorn::sql
