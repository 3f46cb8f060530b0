#include "sql-json-path/datetime/datetime_compare.h"
#include "sql-json-path/eval/path_eval_steps.h"
#include "sql-json-path/numeric/numeric.h"
#include "sql-json-path/parser/like_regex.h"

namespace keldorn::json_path {

namespace {

// An operand's sequence; an error other than a missing variable makes the predicate
// unknown (nullopt).
PathResult<std::optional<PathSequence>> operand(const EvalContext& ctx, const PathExpr& expr,
                                                bool first_result_only) {
  EvalContext sub = ctx;
  sub.first_result_only = first_result_only;
  auto seq = eval_path_expr(sub, expr);
  if (seq) return std::optional<PathSequence>(std::move(*seq));
  if (seq.error().kind == PathErrorKind::VariableNotFound ||
      seq.error().kind == PathErrorKind::Interrupted) {
    return std::unexpected(std::move(seq.error()));
  }
  return std::optional<PathSequence>();
}

// The running value of a predicate decided pair by pair.
class Accumulator {
 public:
  explicit Accumulator(bool strict) : strict_(strict) {}
  // False once the predicate is decided and later pairs need not be seen.
  bool add(PathTruth pair) {
    if (pair == PathTruth::True || value_ == PathTruth::True) {
      value_ = PathTruth::True;
    } else if (pair == PathTruth::False && value_ != PathTruth::Unknown) {
      value_ = PathTruth::False;
    } else {
      value_ = PathTruth::Unknown;
    }
    if (!strict_ && pair == PathTruth::True) return false;
    if (strict_ && pair == PathTruth::Unknown) return false;
    return true;
  }
  PathTruth value() const { return value_; }

 private:
  bool strict_;
  PathTruth value_ = PathTruth::False;
};

PathTruth truth(bool b) {
  return b ? PathTruth::True : PathTruth::False;
}

PathTruth from_ordering(PathCompareOp op, std::strong_ordering o) {
  switch (op) {
    case PathCompareOp::Eq:
      return truth(o == 0);
    case PathCompareOp::NotEq:
      return truth(o != 0);
    case PathCompareOp::Lt:
      return truth(o < 0);
    case PathCompareOp::Le:
      return truth(o <= 0);
    case PathCompareOp::Gt:
      return truth(o > 0);
    case PathCompareOp::Ge:
      return truth(o >= 0);
  }
  return PathTruth::Unknown;
}

PathResult<PathTruth> compare_json(PathCompareOp op, const JsonTree& l, const JsonTree& r) {
  if (l.is_array() || l.is_object() || r.is_array() || r.is_object()) return PathTruth::Unknown;
  if (l.is_null()) {
    bool eq = r.is_null();
    switch (op) {
      case PathCompareOp::Eq:
      case PathCompareOp::Le:
      case PathCompareOp::Ge:
        return truth(eq);
      case PathCompareOp::NotEq:
        return truth(!eq);
      default:
        return PathTruth::False;
    }
  }
  if (r.is_null()) return truth(op == PathCompareOp::NotEq);
  if (l.is_bool() && r.is_bool()) return truth(compare_bools(op, l.as_bool(), r.as_bool()));
  if (l.is_number() && r.is_number()) {
    auto a = parse_numeric(l.number_text());
    auto b = parse_numeric(r.number_text());
    if (!a || !b) return std::unexpected(path_error(PathErrorKind::NumericOverflow));
    return from_ordering(op, compare_numeric(*a, *b));
  }
  if (l.is_string() && r.is_string())
    return truth(compare_strings(op, l.as_string(), r.as_string()));
  return PathTruth::Unknown;
}

PathResult<PathTruth> compare_pair(const EvalContext& ctx, PathCompareOp op, const PathItem& l,
                                   const PathItem& r) {
  if (l.is_datetime() != r.is_datetime()) return PathTruth::Unknown;
  if (!l.is_datetime()) return compare_json(op, l.json(), r.json());
  auto order = compare_datetimes(ctx, l.datetime_value(), r.datetime_value());
  if (!order) return std::unexpected(std::move(order.error()));
  if (!*order) return PathTruth::Unknown;
  return from_ordering(op, **order);
}

PathResult<PathTruth> eval_compare(const EvalContext& ctx, const PathPredicate& p) {
  auto left = operand(ctx, *p.left, false);
  if (!left) return std::unexpected(std::move(left.error()));
  if (!*left) return PathTruth::Unknown;
  auto right = operand(ctx, *p.right, false);
  if (!right) return std::unexpected(std::move(right.error()));
  if (!*right) return PathTruth::Unknown;
  Accumulator acc(ctx.strict);
  for (const PathItem& r : **right) {
    for (const PathItem& l : **left) {
      if (auto ok = ctx.poll->step(); !ok) return std::unexpected(ok.error());
      auto pair = compare_pair(ctx, p.compare, l, r);
      if (!pair) return std::unexpected(std::move(pair.error()));
      if (!acc.add(*pair)) return acc.value();
    }
  }
  return acc.value();
}

template <typename Decide>
PathResult<PathTruth> eval_each(const EvalContext& ctx, const PathSequence& items, Decide decide) {
  Accumulator acc(ctx.strict);
  for (const PathItem& item : items) {
    if (auto ok = ctx.poll->step(); !ok) return std::unexpected(ok.error());
    if (!acc.add(decide(item))) break;
  }
  return acc.value();
}

PathResult<PathTruth> eval_starts_with(const EvalContext& ctx, const PathPredicate& p) {
  auto items = operand(ctx, *p.left, false);
  if (!items) return std::unexpected(std::move(items.error()));
  if (!*items) return PathTruth::Unknown;
  auto prefix = literal_item(ctx.vars, p.prefix);
  if (!prefix) return std::unexpected(std::move(prefix.error()));
  // A prefix variable that holds no string leaves every pair unknown.
  bool prefix_is_string = !prefix->is_datetime() && prefix->json().is_string();
  return eval_each(ctx, **items, [&](const PathItem& item) {
    if (!prefix_is_string || item.is_datetime() || !item.json().is_string())
      return PathTruth::Unknown;
    return truth(std::string_view(item.json().as_string()).starts_with(prefix->json().as_string()));
  });
}

PathResult<PathTruth> eval_like_regex(const EvalContext& ctx, const PathPredicate& p) {
  auto items = operand(ctx, *p.left, false);
  if (!items) return std::unexpected(std::move(items.error()));
  if (!*items) return PathTruth::Unknown;
  return eval_each(ctx, **items, [&](const PathItem& item) {
    if (item.is_datetime() || !item.json().is_string()) return PathTruth::Unknown;
    return truth(like_regex_matches(p.regex, item.json().as_string()));
  });
}

}  // namespace

PathResult<PathTruth> eval_path_predicate(const EvalContext& ctx, const PathPredicate& p) {
  if (auto ok = ctx.poll->step(); !ok) return std::unexpected(ok.error());
  switch (p.kind) {
    case PathPredicate::Kind::Compare:
      return eval_compare(ctx, p);
    case PathPredicate::Kind::Exists: {
      auto items = operand(ctx, *p.left, true);
      if (!items) return std::unexpected(std::move(items.error()));
      if (!*items) return PathTruth::Unknown;
      return truth(!(*items)->empty());
    }
    case PathPredicate::Kind::And:
    case PathPredicate::Kind::Or: {
      auto a = eval_path_predicate(ctx, *p.inner);
      if (!a) return a;
      auto b = eval_path_predicate(ctx, *p.inner_right);
      if (!b) return b;
      PathTruth decisive = p.kind == PathPredicate::Kind::And ? PathTruth::False : PathTruth::True;
      if (*a == decisive || *b == decisive) return decisive;
      if (*a == PathTruth::Unknown || *b == PathTruth::Unknown) return PathTruth::Unknown;
      return *a;
    }
    case PathPredicate::Kind::Not: {
      auto a = eval_path_predicate(ctx, *p.inner);
      if (!a || *a == PathTruth::Unknown) return a;
      return *a == PathTruth::True ? PathTruth::False : PathTruth::True;
    }
    case PathPredicate::Kind::IsUnknown: {
      auto a = eval_path_predicate(ctx, *p.inner);
      if (!a) return a;
      return truth(*a == PathTruth::Unknown);
    }
    case PathPredicate::Kind::StartsWith:
      return eval_starts_with(ctx, p);
    case PathPredicate::Kind::LikeRegex:
      return eval_like_regex(ctx, p);
  }
  return PathTruth::Unknown;
}

}  // namespace keldorn::json_path
