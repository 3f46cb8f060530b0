/*
 * Walks a compiled tree against one row. `eval_compiled_expr` enters through `eval_at_site`,
 * `eval_node` dispatches on the node's tag, and operators fetch their operands through
 * `operand_value`, which avoids copying constants and row values. General nodes leave the compiled
 * tree and continue in `eval_expr` under the same call.
 */
#include "keldorn-sql/eval/compiled_expr.h"

#include "keldorn-sql/eval/collated_comparison.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/eval_headroom.h"
#include "keldorn-sql/eval/eval_steps.h"

namespace keldorn::sql {
namespace {

SqlResult<Value> eval_node(const CompiledExpr& node, const EvalCall& call);

// A constant or a slot is read where it lies; any other operand is evaluated into
// `scratch`.
SqlResult<const Value*> operand_value(const CompiledExpr& node, const EvalCall& call,
                                      Value& scratch) {
  // The returned pointer may refer to the tree, the row or the caller's scratch, so all three must
  // outlive its use.
  if (const Value* constant = node.get_if<Value>()) return constant;
  if (const auto* column = node.get_if<CompiledExpr::Column>()) {
    const std::span<const Value> row = call.context.row;
    if (column->slot >= row.size()) {
      return std::unexpected(row_position_error(column->slot, row.size()));
    }
    return &row[column->slot];
  }
  // Nested operators recurse through here, one headroom check per level, so deep trees depend on
  // this wrapper.
  auto value = with_eval_headroom([&] { return eval_node(node, call); });
  if (!value) return std::unexpected(std::move(value.error()));
  scratch = std::move(*value);
  return &scratch;
}

// Both operands are evaluated before the operator is applied, with no short circuit, and a left
// error hides a right one. Each side needs its own scratch because both pointers are in use at
// once.
SqlResult<Value> eval_binary(const CompiledExpr::Binary& b, const EvalCall& call) {
  Value left_scratch;
  Value right_scratch;
  auto left = operand_value(*b.left, call, left_scratch);
  if (!left) return std::unexpected(std::move(left.error()));
  auto right = operand_value(*b.right, call, right_scratch);
  if (!right) return std::unexpected(std::move(right.error()));
  return eval_binary_op_collated(**left, b.op, **right, b.collation, call.context.cancel);
}

SqlResult<Value> eval_node(const CompiledExpr& node, const EvalCall& call) {
  using Kind = CompiledExpr::Kind;
  const std::uint8_t tag = node.tag();
  // Tags below 16 belong to constants, so this must come before the cast to `Kind`, which has no
  // names for them.
  if (tag < static_cast<std::uint8_t>(Kind::Column)) return *node.get_if<Value>();
  switch (static_cast<Kind>(tag)) {
    case Kind::Column: {
      const std::size_t slot = node.get_if<CompiledExpr::Column>()->slot;
      const std::span<const Value> row = call.context.row;
      if (slot >= row.size()) return std::unexpected(row_position_error(slot, row.size()));
      return row[slot];
    }
    case Kind::Parameter:
      return eval_parameter(node.get_if<CompiledExpr::Parameter>()->number, call.context.params);
    case Kind::Binary:
      return eval_binary(*node.get_if<CompiledExpr::Binary>(), call);
    case Kind::Unary: {
      const auto& u = *node.get_if<CompiledExpr::Unary>();
      Value scratch;
      auto operand = operand_value(*u.operand, call, scratch);
      if (!operand) return std::unexpected(std::move(operand.error()));
      return eval_unary_op(u.op, **operand);
    }
    case Kind::IsNull:
    case Kind::IsNotNull: {
      const bool is_null = tag == static_cast<std::uint8_t>(Kind::IsNull);
      const CompiledExpr& inner = is_null ? *node.get_if<CompiledExpr::IsNull>()->operand
                                          : *node.get_if<CompiledExpr::IsNotNull>()->operand;
      Value scratch;
      auto operand = operand_value(inner, call, scratch);
      if (!operand) return std::unexpected(std::move(operand.error()));
      // One comparison serves both tests: for IS NOT NULL over a non-null operand, false == false
      // gives true.
      return Value::boolean((*operand)->is_null() == is_null);
    }
    case Kind::General:
      break;
  }
  return eval_expr(*node.get_if<CompiledExpr::General>()->expr, call);
}

// `eval_at_site` is given a plain function and an untyped pointer; the cast must match what
// `eval_compiled_expr` passes.
SqlResult<Value> eval_root(const void* expr, const EvalCall& call) {
  return eval_node(*static_cast<const CompiledExpr*>(expr), call);
}

}  // namespace

SqlResult<Value> eval_compiled_expr(const CompiledExpr& expr, const EvalCall& call) {
  return eval_at_site(&eval_root, &expr, call);
}

}  // namespace keldorn::sql
