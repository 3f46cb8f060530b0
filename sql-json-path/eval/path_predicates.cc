#include <span>

#include "sql-json-path/datetime/datetime_compare.h"
#include "sql-json-path/eval/path_eval_steps.h"
#include "sql-json-path/numeric/numeric.h"
#include "sql-json-path/parser/like_regex.h"

namespace keldorn::json_path {

namespace {

// An operand's items: the one item a literal, `@` or `$` names, taken without building a
// sequence, or the operand's evaluated sequence.
class OperandItems {
 public:
  explicit OperandItems(PathSequence seq) : seq_(std::move(seq)) {}
  explicit OperandItems(PathItem one) : one_(std::move(one)), single_(true) {}
  std::span<const PathItem> items() const {
    return single_ ? std::span<const PathItem>(&one_, 1) : std::span<const PathItem>(seq_);
  }

 private:
  PathSequence seq_;
  PathItem one_;
  bool single_ = false;
};

const PathItem* predicate_context_item(const EvalContext& ctx, const PathExpr& expr) {
  if (expr.kind != PathExpr::Kind::Primary) return nullptr;
  if (expr.primary.kind == PathPrimary::Kind::Current) return ctx.current;
  if (expr.primary.kind == PathPrimary::Kind::Root) return ctx.root;
  return nullptr;
}

// The items of `@.key` or `$.key` when the base is an object and the answer needs no
// sequence: the member's value, or nothing in lax mode.
std::optional<OperandItems> member_of_context(const EvalContext& ctx, const PathExpr& expr) {
  if (expr.kind != PathExpr::Kind::Accessor || expr.accessor.kind != AccessorKind::Member) {
    return std::nullopt;
  }
  const PathItem* base = predicate_context_item(ctx, *expr.base);
  if (base == nullptr || base->is_datetime() || !base->is_object()) return std::nullopt;
  if (auto value = base->member(*expr.accessor.text)) return OperandItems(std::move(*value));
  if (ctx.strict) return std::nullopt;
  return OperandItems(PathSequence{});
}

std::optional<PathItem> named_item(const EvalContext& ctx, const PathExpr& expr) {
  if (expr.kind != PathExpr::Kind::Primary) return std::nullopt;
  switch (expr.primary.kind) {
    case PathPrimary::Kind::Current:
      return *ctx.current;
    case PathPrimary::Kind::Root:
      return *ctx.root;
    case PathPrimary::Kind::Literal:
      if (expr.primary.literal.value) return PathItem::ref(expr.primary.literal.value.get());
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// An operand's items; an error other than a missing variable makes the predicate
// unknown (nullopt).
PathResult<std::optional<OperandItems>> operand(const EvalContext& ctx, const PathExpr& expr,
                                                bool first_result_only) {
  if (auto one = named_item(ctx, expr)) return std::optional<OperandItems>(std::move(*one));
  if (auto member = member_of_context(ctx, expr)) return member;
  EvalContext sub = ctx;
  sub.first_result_only = first_result_only;
  auto seq = eval_path_expr(sub, expr);
  if (seq) return std::optional<OperandItems>(std::move(*seq));
  if (seq.error().kind == PathErrorKind::VariableNotFound ||
      seq.error().kind == PathErrorKind::StoredValueInvalid ||
      seq.error().kind == PathErrorKind::Interrupted) {
    return std::unexpected(std::move(seq.error()));
  }
  return std::optional<OperandItems>();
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

// The number's value as a double when that is exact, or exact enough: a JSONB real (its
// decimal text is the shortest that reads back as it, so it orders against any other
// double as the double itself does), a JSONB integer or a plain decimal integer text
// of at most 15 digits.
std::optional<double> exact_double(const PathNumber& n) {
  constexpr std::int64_t kExactLimit = std::int64_t{1} << 53;
  switch (n.form) {
    case PathNumber::Form::Real:
      return n.real;
    case PathNumber::Form::Integer:
      if (n.integer > -kExactLimit && n.integer < kExactLimit) {
        return static_cast<double>(n.integer);
      }
      return std::nullopt;
    case PathNumber::Form::Text:
      break;
  }
  return exact_integer_double(n.text);
}

std::strong_ordering order_doubles(double a, double b) {
  if (a < b) return std::strong_ordering::less;
  if (a > b) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

// The exact order of two numbers, as their decimal texts order.
PathResult<std::strong_ordering> compare_numbers(const PathItem& l, const PathItem& r) {
  const PathNumber a = l.number();
  const PathNumber b = r.number();
  if (a.form == PathNumber::Form::Integer && b.form == PathNumber::Form::Integer) {
    return a.integer <=> b.integer;
  }
  const auto x = exact_double(a);
  const auto y = exact_double(b);
  if (x && y) return order_doubles(*x, *y);
  auto p = parse_numeric(a.form == PathNumber::Form::Text ? std::string(a.text) : l.number_text());
  auto q = parse_numeric(b.form == PathNumber::Form::Text ? std::string(b.text) : r.number_text());
  if (!p || !q) return std::unexpected(path_error(PathErrorKind::NumericOverflow));
  return compare_numeric(*p, *q);
}

PathResult<PathTruth> compare_json(PathCompareOp op, const PathItem& l, const PathItem& r) {
  const sql::JsonKind lk = l.kind();
  const sql::JsonKind rk = r.kind();
  using sql::JsonKind;
  if (lk == JsonKind::Array || lk == JsonKind::Object || rk == JsonKind::Array ||
      rk == JsonKind::Object) {
    return PathTruth::Unknown;
  }
  if (lk == JsonKind::Null) {
    bool eq = rk == JsonKind::Null;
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
  if (rk == JsonKind::Null) return truth(op == PathCompareOp::NotEq);
  if (lk == JsonKind::Bool && rk == JsonKind::Bool) {
    return truth(compare_bools(op, l.as_bool(), r.as_bool()));
  }
  if (lk == JsonKind::Number && rk == JsonKind::Number) {
    auto order = compare_numbers(l, r);
    if (!order) return std::unexpected(std::move(order.error()));
    return from_ordering(op, *order);
  }
  if (lk == JsonKind::String && rk == JsonKind::String) {
    return truth(compare_strings(op, l.string_value(), r.string_value()));
  }
  return PathTruth::Unknown;
}

PathResult<PathTruth> compare_pair(const EvalContext& ctx, PathCompareOp op, const PathItem& l,
                                   const PathItem& r) {
  if (l.is_datetime() != r.is_datetime()) return PathTruth::Unknown;
  if (!l.is_datetime()) return compare_json(op, l, r);
  auto order = compare_datetimes(ctx, l.datetime_value(), r.datetime_value());
  if (!order) return std::unexpected(std::move(order.error()));
  if (!*order) return PathTruth::Unknown;
  return from_ordering(op, **order);
}

// An operand that names at most one item without evaluating anything: `@`, `$`, a
// literal, or `@.key`/`$.key` on an object (no item when a lax member is missing).
enum class Named : std::uint8_t { One, None, Other };

Named named_operand(const EvalContext& ctx, const PathExpr& expr, PathItem& out) {
  if (expr.kind == PathExpr::Kind::Primary) {
    if (const PathItem* item = predicate_context_item(ctx, expr)) {
      out = *item;
      return Named::One;
    }
    if (expr.primary.kind == PathPrimary::Kind::Literal && expr.primary.literal.value) {
      out = PathItem::ref(expr.primary.literal.value.get());
      return Named::One;
    }
    return Named::Other;
  }
  if (expr.kind != PathExpr::Kind::Accessor || expr.accessor.kind != AccessorKind::Member) {
    return Named::Other;
  }
  const PathItem* base = predicate_context_item(ctx, *expr.base);
  if (base == nullptr || base->is_datetime() || !base->is_object()) return Named::Other;
  if (auto value = base->member(*expr.accessor.text)) {
    out = std::move(*value);
    return Named::One;
  }
  return ctx.strict ? Named::Other : Named::None;
}

PathResult<PathTruth> compare_pair(const EvalContext& ctx, PathCompareOp op, const PathItem& l,
                                   const PathItem& r);

// The literal's exact number when the expression is a Numeric literal that has one.
const double* exact_literal(const PathExpr& expr) {
  if (expr.kind != PathExpr::Kind::Primary || expr.primary.kind != PathPrimary::Kind::Literal) {
    return nullptr;
  }
  const auto& exact = expr.primary.literal.exact_number;
  return exact ? &*exact : nullptr;
}

// A JSON number item compared with a numeric literal whose exact double the parser
// made, when the item's value is an exact double too: the order compare_pair would
// give, without reading the literal's text again. None where compare_pair must decide.
std::optional<PathTruth> against_exact(PathCompareOp op, const PathItem& item, double literal,
                                       bool literal_on_right) {
  if (item.is_datetime() || !item.is_number()) return std::nullopt;
  const auto value = exact_double(item.number());
  if (!value) return std::nullopt;
  return from_ordering(
      op, literal_on_right ? order_doubles(*value, literal) : order_doubles(literal, *value));
}

// `@.key` or `$.key` over a JSONB object against a numeric literal with an exact
// double, the member's stored integer or double read where it lies, with no tree made
// for either side: the answer the pairwise walk would give, or none where the walk must
// decide. A lax missing member compares nothing (false); a strict one, a member that is
// not a number and an integer beyond a double's exact range are left to the walk. It
// stands apart from eval_compare, whose frame is large, since most comparisons end here.
std::optional<PathTruth> stored_member_against_literal(const EvalContext& ctx,
                                                       const PathPredicate& p) {
  const PathExpr& left = *p.left;
  if (left.kind != PathExpr::Kind::Accessor || left.accessor.kind != AccessorKind::Member) {
    return std::nullopt;
  }
  const double* literal = exact_literal(*p.right);
  const PathItem* base = literal == nullptr ? nullptr : predicate_context_item(ctx, *left.base);
  if (base == nullptr || !base->is_jsonb() || base->kind() != sql::JsonKind::Object) {
    return std::nullopt;
  }
  const std::optional<sql::JsonbBytes> value =
      jsonb_member(base->jsonb_node(), *left.accessor.text);
  if (!value) {
    if (ctx.strict) return std::nullopt;
    return PathTruth::False;
  }
  // A view of the member's node: its number is read through the item's own decoder.
  return against_exact(p.compare, PathItem::jsonb(*value), *literal, true);
}

PathResult<PathTruth> eval_compare(const EvalContext& ctx, const PathPredicate& p) {
  // One item on each side, or none on either: the one pair decides, or nothing is
  // compared and the answer is false, as the pairwise walk below would give.
  PathItem one_left;
  PathItem one_right;
  const Named l = named_operand(ctx, *p.left, one_left);
  // A numeric literal on the right names its one item: the pair is decided without
  // making an item of it where both sides are exact doubles.
  if (const double* literal = l == Named::Other ? nullptr : exact_literal(*p.right)) {
    if (l == Named::None) return PathTruth::False;
    if (auto ok = ctx.poll->step(); !ok) return std::unexpected(ok.error());
    if (auto decided = against_exact(p.compare, one_left, *literal, true)) return *decided;
    one_right = PathItem::ref(p.right->primary.literal.value.get());
    return compare_pair(ctx, p.compare, one_left, one_right);
  }
  const Named r = l == Named::Other ? Named::Other : named_operand(ctx, *p.right, one_right);
  if (l != Named::Other && r != Named::Other) {
    if (l == Named::None || r == Named::None) return PathTruth::False;
    if (auto ok = ctx.poll->step(); !ok) return std::unexpected(ok.error());
    if (const double* literal = exact_literal(*p.left)) {
      if (auto decided = against_exact(p.compare, one_right, *literal, false)) return *decided;
    }
    return compare_pair(ctx, p.compare, one_left, one_right);
  }
  auto left = operand(ctx, *p.left, false);
  if (!left) return std::unexpected(std::move(left.error()));
  if (!*left) return PathTruth::Unknown;
  auto right = operand(ctx, *p.right, false);
  if (!right) return std::unexpected(std::move(right.error()));
  if (!*right) return PathTruth::Unknown;
  Accumulator acc(ctx.strict);
  for (const PathItem& r : (*right)->items()) {
    for (const PathItem& l : (*left)->items()) {
      if (auto ok = ctx.poll->step(); !ok) return std::unexpected(ok.error());
      auto pair = compare_pair(ctx, p.compare, l, r);
      if (!pair) return std::unexpected(std::move(pair.error()));
      if (!acc.add(*pair)) return acc.value();
    }
  }
  return acc.value();
}

template <typename Decide>
PathResult<PathTruth> eval_each(const EvalContext& ctx, std::span<const PathItem> items,
                                Decide decide) {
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
  bool prefix_is_string = !prefix->is_datetime() && prefix->is_string();
  return eval_each(ctx, (*items)->items(), [&](const PathItem& item) {
    if (!prefix_is_string || item.is_datetime() || !item.is_string()) return PathTruth::Unknown;
    return truth(item.string_value().starts_with(prefix->string_value()));
  });
}

PathResult<PathTruth> eval_like_regex(const EvalContext& ctx, const PathPredicate& p) {
  auto items = operand(ctx, *p.left, false);
  if (!items) return std::unexpected(std::move(items.error()));
  if (!*items) return PathTruth::Unknown;
  return eval_each(ctx, (*items)->items(), [&](const PathItem& item) {
    if (item.is_datetime() || !item.is_string()) return PathTruth::Unknown;
    return truth(like_regex_matches(p.regex, item.string_value()));
  });
}

}  // namespace

PathResult<PathTruth> eval_path_predicate(const EvalContext& ctx, const PathPredicate& p) {
  if (auto ok = ctx.poll->step(); !ok) return std::unexpected(ok.error());
  switch (p.kind) {
    case PathPredicate::Kind::Compare:
      if (const std::optional<PathTruth> decided = stored_member_against_literal(ctx, p)) {
        return *decided;
      }
      return eval_compare(ctx, p);
    case PathPredicate::Kind::Exists: {
      auto items = operand(ctx, *p.left, true);
      if (!items) return std::unexpected(std::move(items.error()));
      if (!*items) return PathTruth::Unknown;
      return truth(!(*items)->items().empty());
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
