#include "sql-json-path/eval/path_eval_steps.h"

namespace keldorn::json_path {

namespace {

// The item a base of `@` or `$` stands for, without building its sequence.
const PathItem* context_item(const EvalContext& ctx, const PathExpr& base) {
  if (base.kind != PathExpr::Kind::Primary) return nullptr;
  if (base.primary.kind == PathPrimary::Kind::Current) return ctx.current;
  if (base.primary.kind == PathPrimary::Kind::Root) return ctx.root;
  return nullptr;
}

// True when the expression gives its items without any error but an interruption: `@`
// and `$`, and lax member, member-wildcard and element-wildcard steps over such an
// expression. Its items may be handed on one by one as they are found: no error of its
// own could have come before a later step's.
bool cannot_fail(const PathExpr& expr, bool strict) {
  if (expr.kind == PathExpr::Kind::Primary) {
    return expr.primary.kind == PathPrimary::Kind::Current ||
           expr.primary.kind == PathPrimary::Kind::Root;
  }
  if (expr.kind != PathExpr::Kind::Accessor || strict) return false;
  switch (expr.accessor.kind) {
    case AccessorKind::Member:
    case AccessorKind::MemberWildcard:
    case AccessorKind::ElementWildcard:
      return cannot_fail(*expr.base, strict);
    default:
      return false;
  }
}

// What a visitor of items tells the walk: go on, stop (the visitor has what it needs),
// or stop on the error the visitor left in the walk's error slot.
enum class Visited : std::uint8_t { GoOn, Stop, Failed };

// A visitor of items; refers to a callable that outlives it.
class ItemVisit {
 public:
  template <typename F>
  ItemVisit(F& f)  // NOLINT: made from the lambda at each call
      : object_(&f), call_([](void* o, const PathItem& item) -> Visited {
          return (*static_cast<F*>(o))(item);
        }) {}
  Visited operator()(const PathItem& item) const { return call_(object_, item); }

 private:
  void* object_;
  Visited (*call_)(void*, const PathItem&);
};

// Hands each item of an expression for which cannot_fail holds to `visit`, in
// sequence order, without building the sequence where the step reads one object's
// member or one array's elements. An error, the walk's own or the visitor's, is left in
// `error` with Failed.
Visited for_each_item(const EvalContext& ctx, const PathExpr& expr, ItemVisit visit,
                      PathEvalError& error) {
  if (const PathItem* single = context_item(ctx, expr)) return visit(*single);
  EvalContext item_ctx = ctx;
  auto each = [&](const PathItem& item) -> Visited {
    if (auto ok = ctx.poll->step(); !ok) {
      error = std::move(ok.error());
      return Visited::Failed;
    }
    const AccessorOp& op = expr.accessor;
    if (op.kind == AccessorKind::Member && !item.is_datetime() && item.is_object()) {
      if (auto value = item.member(*op.text)) return visit(*value);
      return Visited::GoOn;
    }
    if (op.kind == AccessorKind::ElementWildcard && !item.is_datetime() && item.is_array()) {
      Visited go_on = Visited::GoOn;
      item.for_each_element([&](const PathItem& element) {
        go_on = visit(element);
        return go_on == Visited::GoOn;
      });
      return go_on;
    }
    item_ctx.current = &item;
    auto results = eval_accessor(item_ctx, op);
    if (!results) {
      error = std::move(results.error());
      return Visited::Failed;
    }
    for (const PathItem& r : *results) {
      if (const Visited go_on = visit(r); go_on != Visited::GoOn) return go_on;
    }
    return Visited::GoOn;
  };
  return for_each_item(ctx, *expr.base, each, error);
}

PathResult<PathSequence> eval_accessor_step(const EvalContext& ctx, const PathExpr& expr) {
  PathSequence out;
  EvalContext item_ctx = ctx;
  if (const PathItem* single = context_item(ctx, *expr.base)) {
    if (auto ok = ctx.poll->step(); !ok) return std::unexpected(ok.error());
    item_ctx.current = single;
    if (auto ok = eval_accessor_into(item_ctx, expr.accessor, out); !ok) {
      return std::unexpected(ok.error());
    }
    return out;
  }
  EvalContext base_ctx = ctx;
  base_ctx.first_result_only = false;
  PathEvalError error;
  // Results that refer into an owned base item share its owner, so nothing is copied
  // and nothing refers into a released value.
  auto apply = [&](const PathItem& item) -> Visited {
    if (auto ok = ctx.poll->step(); !ok) {
      error = std::move(ok.error());
      return Visited::Failed;
    }
    item_ctx.current = &item;
    if (auto ok = eval_accessor_into(item_ctx, expr.accessor, out); !ok) {
      error = std::move(ok.error());
      return Visited::Failed;
    }
    return ctx.strict || !ctx.first_result_only || out.empty() ? Visited::GoOn : Visited::Stop;
  };
  if (cannot_fail(*expr.base, ctx.strict)) {
    if (for_each_item(base_ctx, *expr.base, apply, error) == Visited::Failed) {
      return std::unexpected(std::move(error));
    }
    return out;
  }
  auto base = eval_path_expr(base_ctx, *expr.base);
  if (!base) return std::unexpected(std::move(base.error()));
  for (const PathItem& item : *base) {
    const Visited go_on = apply(item);
    if (go_on == Visited::Failed) return std::unexpected(std::move(error));
    if (go_on == Visited::Stop) break;
  }
  return out;
}

PathResult<PathSequence> eval_unary(const EvalContext& ctx, const PathExpr& expr) {
  auto operand = eval_path_expr(ctx, *expr.base);
  if (!operand) return std::unexpected(std::move(operand.error()));
  PathSequence out;
  auto apply = [&](const PathItem& value) -> PathResult<void> {
    auto tree = tree_item(ctx, value);
    if (!tree) return std::unexpected(std::move(tree.error()));
    auto r = eval_path_unary_op(expr.unary, tree->json());
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(PathItem::owned(std::move(*r)));
    return {};
  };
  for (const PathItem& item : *operand) {
    if (item.is_datetime()) {
      return std::unexpected(path_error(PathErrorKind::UnaryOperandNotNumeric,
                                        std::string(unary_op_text(expr.unary))));
    }
    if (!ctx.strict && item.is_array()) {
      PathSequence elements;
      item.append_elements(elements);
      for (const PathItem& element : elements) {
        if (auto ok = apply(element); !ok) return std::unexpected(ok.error());
      }
    } else if (auto ok = apply(item); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return out;
}

// The one JSON value an operand sequence stands for, as a tree item, or the operand
// error.
PathResult<PathItem> single_operand(const EvalContext& ctx, const PathSequence& seq,
                                    PathErrorKind error, PathBinaryOp op) {
  auto fail = [&] { return std::unexpected(path_error(error, std::string(binary_op_text(op)))); };
  if (seq.size() != 1 || seq[0].is_datetime()) return fail();
  PathItem value = seq[0];
  if (!ctx.strict && value.is_array()) {
    if (value.array_size() != 1) return fail();
    PathSequence elements;
    value.append_elements(elements);
    value = elements[0];
  }
  return tree_item(ctx, value);
}

PathResult<PathSequence> eval_binary(const EvalContext& ctx, const PathExpr& expr) {
  auto left = eval_path_expr(ctx, *expr.base);
  if (!left) return std::unexpected(std::move(left.error()));
  auto right = eval_path_expr(ctx, *expr.right);
  if (!right) return std::unexpected(std::move(right.error()));
  auto l = single_operand(ctx, *left, PathErrorKind::LeftOperandNotNumeric, expr.binary);
  if (!l) return std::unexpected(std::move(l.error()));
  auto r = single_operand(ctx, *right, PathErrorKind::RightOperandNotNumeric, expr.binary);
  if (!r) return std::unexpected(std::move(r.error()));
  auto value = eval_path_binary_op(expr.binary, l->json(), r->json());
  if (!value) return std::unexpected(std::move(value.error()));
  PathSequence out;
  out.push_back(PathItem::owned(std::move(*value)));
  return out;
}

PathResult<PathSequence> eval_primary(const EvalContext& ctx, const PathPrimary& primary) {
  PathSequence out;
  switch (primary.kind) {
    case PathPrimary::Kind::Root:
      out.push_back(*ctx.root);
      return out;
    case PathPrimary::Kind::Current:
      out.push_back(*ctx.current);
      return out;
    case PathPrimary::Kind::Last: {
      // The parser admits last only inside subscripts, which always set the length.
      auto length = static_cast<std::int64_t>(ctx.array_length.value_or(0));
      out.push_back(PathItem::owned(JsonTree::number(std::to_string(length - 1))));
      return out;
    }
    case PathPrimary::Kind::Literal: {
      auto item = literal_item(ctx.vars, primary.literal);
      if (!item) return std::unexpected(std::move(item.error()));
      out.push_back(std::move(*item));
      return out;
    }
    case PathPrimary::Kind::Paren: {
      const ExprOrPredicate& content = *primary.paren;
      if (!content.is_predicate()) return eval_path_expr(ctx, content.expr());
      auto truth = eval_path_predicate(ctx, content.predicate());
      if (!truth) return std::unexpected(std::move(truth.error()));
      out.push_back(PathItem::owned(*truth == PathTruth::Unknown
                                        ? JsonTree::null()
                                        : JsonTree::boolean(*truth == PathTruth::True)));
      return out;
    }
  }
  return out;
}

}  // namespace

PathResult<PathItem> literal_item(const JsonTree* vars, const PathLiteral& literal) {
  if (literal.value) return PathItem::ref(literal.value.get());
  switch (literal.kind) {
    case PathLiteral::Kind::Null:
      return PathItem::owned(JsonTree::null());
    case PathLiteral::Kind::Bool:
      return PathItem::owned(JsonTree::boolean(literal.boolean));
    case PathLiteral::Kind::Numeric:
      return PathItem::owned(JsonTree::number(literal.text));
    case PathLiteral::Kind::String:
      return PathItem::owned(JsonTree::string(literal.text));
    case PathLiteral::Kind::Variable:
      if (vars != nullptr && vars->is_object()) {
        if (const JsonTree* value = vars->find(literal.text)) return PathItem::ref(value);
      }
      return std::unexpected(path_error(PathErrorKind::VariableNotFound, literal.text));
  }
  return PathItem::owned(JsonTree::null());
}

// Recursion follows the tree, whose depth the parser caps.
PathResult<PathSequence> eval_path_expr(const EvalContext& ctx, const PathExpr& expr) {
  if (auto ok = ctx.poll->step(); !ok) return std::unexpected(ok.error());
  switch (expr.kind) {
    case PathExpr::Kind::Primary:
      return eval_primary(ctx, expr.primary);
    case PathExpr::Kind::Accessor:
      return eval_accessor_step(ctx, expr);
    case PathExpr::Kind::Unary:
      return eval_unary(ctx, expr);
    case PathExpr::Kind::Binary:
      return eval_binary(ctx, expr);
  }
  return PathSequence{};
}

}  // namespace keldorn::json_path
