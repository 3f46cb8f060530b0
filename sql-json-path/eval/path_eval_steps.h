// The evaluator's steps, one family per file: expressions (primaries, accessor chains,
// sequence-level arithmetic), accessors, item methods, datetime methods, predicates
// and value-level arithmetic. Each takes the context of its step and returns its
// sequence, truth value or value, or the first error. Only the evaluator calls them.
#pragma once

#include "sql-json-path/eval/eval_context.h"
#include "sql-json-path/eval/path_item.h"
#include "sql-json-path/syntax/path_tree.h"

namespace keldorn::json_path {

enum class PathTruth : std::uint8_t { True, False, Unknown };

PathResult<PathSequence> eval_path_expr(const EvalContext& ctx, const PathExpr& expr);
PathResult<PathTruth> eval_path_predicate(const EvalContext& ctx, const PathPredicate& predicate);
// One accessor or item method applied to the context's current item.
PathResult<PathSequence> eval_accessor(const EvalContext& ctx, const AccessorOp& op);
// eval_accessor with its items appended to `out`; on an error `out` is to be dropped.
PathResult<void> eval_accessor_into(const EvalContext& ctx, const AccessorOp& op,
                                    PathSequence& out);
PathResult<PathSequence> eval_item_method(const EvalContext& ctx, const AccessorOp& op);
// The datetime methods, on one item that is not an array (lax unwrapping is done).
PathResult<PathSequence> eval_datetime_method(const EvalContext& ctx, const AccessorOp& op);
// The item as a tree item: itself, or its JSONB node decoded (once per evaluation).
PathResult<PathItem> tree_item(const EvalContext& ctx, const PathItem& item);
PathResult<PathItem> literal_item(const JsonTree* vars, const PathLiteral& literal);

PathResult<JsonTree> eval_path_unary_op(PathUnaryOp op, const JsonTree& operand);
PathResult<JsonTree> eval_path_binary_op(PathBinaryOp op, const JsonTree& left,
                                         const JsonTree& right);
bool compare_bools(PathCompareOp op, bool a, bool b);
bool compare_strings(PathCompareOp op, std::string_view a, std::string_view b);

std::string_view unary_op_text(PathUnaryOp op);
std::string_view binary_op_text(PathBinaryOp op);

}  // namespace keldorn::json_path
