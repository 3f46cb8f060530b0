// Rendering of expressions, names, literals and data types.
#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/precedence.h"
#include "keldorn-sql/parser/renderer.h"
#include "keldorn-sql/parser/sql_text.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql::parser {

namespace {

// Lies above kPeriod (200), the strongest operator level, so operand() never brackets an
// expression rated this way.
constexpr int kAtom = 1000;

// How tightly an expression holds together when it stands as an operand.
int expr_precedence(const Expr& e) {
  // The branch is chosen at compile time by node type. A type without a branch ends in the last
  // `else` as kAtom and is never bracketed, so a new operator-like node needs a branch of its own.
  return visit_node(
      [](const auto& n) -> int {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, BinaryOp>) {
          return prec::binary_operator(n.op);
        } else if constexpr (std::is_same_v<T, UnaryOp>) {
          // Matches the level at which the UnaryOp renderer prints the operand of a postfix
          // operator.
          if (n.postfix) return prec::kPgOther;
          // NOT is far looser than a sign. Over `a = b` (50) NOT (30) prints `NOT a = b`, while a
          // minus (90) over `a + b` (80) prints `-(a + b)`.
          return n.op == "NOT" ? prec::kUnaryNot : prec::kUnarySign;
        } else if constexpr (std::is_same_v<T, IsTest> || std::is_same_v<T, IsDistinctFrom>) {
          return prec::kIs;
        } else if constexpr (std::is_same_v<T, InList> || std::is_same_v<T, InSubquery> ||
                             std::is_same_v<T, Between> || std::is_same_v<T, Like>) {
          return prec::kBetweenLike;
        } else if constexpr (std::is_same_v<T, Quantified>) {
          // `a = ANY (...)` binds as `a = b` does, so the level comes from the operator and not
          // from the quantifier.
          return prec::binary_operator(n.op);
        } else if constexpr (std::is_same_v<T, Collate>) {
          return prec::kCollate;
        } else if constexpr (std::is_same_v<T, AtTimeZone>) {
          return prec::kAtTimeZone;
        } else if constexpr (std::is_same_v<T, Cast>) {
          // Only the `::` form is open on its left side; the CAST( forms bring their own brackets
          // and count as atoms.
          return n.kind == CastKind::DoubleColon ? prec::kDoubleColon : kAtom;
        } else if constexpr (std::is_same_v<T, Subscript>) {
          return prec::kBracket;
        } else if constexpr (std::is_same_v<T, FieldAccess>) {
          return prec::kPeriod;
        } else if constexpr (std::is_same_v<T, ForeignExpr>) {
          switch (n.kind) {
            case ForeignExpr::Kind::IsNormalized:
              return prec::kIs;
            case ForeignExpr::Kind::Regexp:
            case ForeignExpr::Kind::RLike:
            case ForeignExpr::Kind::MemberOf:
              return prec::kBetweenLike;
            case ForeignExpr::Kind::JsonAccess:
              return prec::kDoubleColon;
            case ForeignExpr::Kind::NamedArgument:
              // Lower than kOr (10), so as the left operand of any operator a named argument is
              // bracketed. On the right is_prefix() exempts it.
              return 0;
            default:
              return kAtom;
          }
        } else {
          return kAtom;
        }
      },
      e);
}

const ForeignExpr* foreign_node(const Expr& e) {
  return node_if<ForeignExpr>(e);
}

// A named argument outside a call reads its value to the end, as a prefix operator does.
bool is_prefix(const Expr& e) {
  const auto* unary = std::get_if<UnaryOp>(&e.node);
  if (unary != nullptr) return !unary->postfix;
  const ForeignExpr* f = foreign_node(e);
  return f != nullptr && f->kind == ForeignExpr::Kind::NamedArgument;
}

// A form that ends in its own closing token (IS NULL, IN (...), ::type, [i], ...): as a
// left operand it is complete, so whatever follows applies to all of it.
bool is_closed_postfix(const Expr& e) {
  // Example: `a IS NULL` as the left side of `=` has strength 40 against 50, yet prints as `a IS
  // NULL = b`. LIKE, BETWEEN, IS DISTINCT FROM and AT TIME ZONE are left out because they end in
  // an operand that could absorb the operator after them. Cast is held in a Box, so it is asked
  // for as Box<Cast>.
  return std::holds_alternative<IsTest>(e.node) || std::holds_alternative<InList>(e.node) ||
         std::holds_alternative<InSubquery>(e.node) || std::holds_alternative<Quantified>(e.node) ||
         std::holds_alternative<Collate>(e.node) || std::holds_alternative<Box<Cast>>(e.node) ||
         std::holds_alternative<Subscript>(e.node) || std::holds_alternative<FieldAccess>(e.node) ||
         (std::holds_alternative<UnaryOp>(e.node) && std::get<UnaryOp>(e.node).postfix) ||
         (foreign_node(e) && (foreign_node(e)->kind == ForeignExpr::Kind::IsNormalized ||
                              foreign_node(e)->kind == ForeignExpr::Kind::MemberOf));
}

}  // namespace

// The temporary Renderer appends straight to `out`, which is complete once the call returns; the
// overloads below work the same way.
std::string render(const Expr& expr) {
  std::string out;
  Renderer(out).expr(expr);
  return out;
}

std::string render(const DataType& type) {
  std::string out;
  Renderer(out).data_type(type);
  return out;
}

std::string render(const ObjectName& name) {
  std::string out;
  Renderer(out).object_name(name);
  return out;
}

std::string render(const Ident& ident) {
  std::string out;
  Renderer(out).ident(ident);
  return out;
}

std::string render(const Literal& literal) {
  std::string out;
  Renderer(out).literal(literal);
  return out;
}

std::string render(const DateTimeField& field) {
  std::string out;
  Renderer(out).date_time_field(field);
  return out;
}

void Renderer::ident(const Ident& i) {
  append_ident(out_, i.value, i.quote);
}

void Renderer::object_name(const ObjectName& n) {
  for (std::size_t i = 0; i < n.parts.size(); ++i) {
    if (i) out_.push_back('.');
    ident(n.parts[i]);
  }
}

// Writes its own brackets, unlike expr_list(), so an empty list still gives `()`.
void Renderer::idents(const std::vector<Ident>& list) {
  out_.push_back('(');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out_ += ", ";
    ident(list[i]);
  }
  out_.push_back(')');
}

// Numbers, booleans and NULL go out exactly as stored. The string kinds leave delimiters and
// escaping to append_string_literal(), and only the dollar form has a tag to pass on.
void Renderer::literal(const Literal& l) {
  switch (l.kind) {
    case LiteralKind::Number:
    case LiteralKind::Boolean:
    case LiteralKind::Null:
      out_ += l.text;
      return;
    case LiteralKind::String:
      append_string_literal(out_, StringKind::SingleQuoted, l.text, {});
      return;
    case LiteralKind::DollarString:
      append_string_literal(out_, StringKind::Dollar, l.text, l.tag);
      return;
    case LiteralKind::EscapeString:
      append_string_literal(out_, StringKind::Escape, l.text, {});
      return;
    case LiteralKind::NationalString:
      append_string_literal(out_, StringKind::National, l.text, {});
      return;
    case LiteralKind::HexString:
      append_string_literal(out_, StringKind::Hex, l.text, {});
      return;
    case LiteralKind::BitString:
      append_string_literal(out_, StringKind::Bit, l.text, {});
      return;
    case LiteralKind::UnicodeString:
      append_string_literal(out_, StringKind::Unicode, l.text, {});
      return;
  }
}

// The order of the parts matters: name, modifiers, time zone, then array brackets. TIMESTAMP with
// modifier 3, a time zone and one array dimension gives `TIMESTAMP(3) WITH TIME ZONE[]`. A custom
// name takes the place of `name`.
void Renderer::data_type(const DataType& t) {
  if (t.custom) {
    object_name(*t.custom);
  } else {
    out_ += t.name;
  }
  if (!t.modifiers.empty()) {
    out_.push_back('(');
    for (std::size_t i = 0; i < t.modifiers.size(); ++i) {
      if (i) out_.push_back(',');
      out_ += t.modifiers[i];
    }
    out_.push_back(')');
  }
  if (t.time_zone == TimeZoneSpec::With) out_ += " WITH TIME ZONE";
  if (t.time_zone == TimeZoneSpec::Without) out_ += " WITHOUT TIME ZONE";
  for (std::uint32_t i = 0; i < t.array_dims; ++i) out_ += "[]";
}

void Renderer::date_time_field(const DateTimeField& f) {
  if (f.custom) {
    ident(*f.custom);
  } else {
    out_ += f.keyword;
  }
}

// Adds no brackets and writes nothing for an empty list; the callers supply whatever surrounds it.
void Renderer::expr_list(const ExprList& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out_ += ", ";
    expr(list[i]);
  }
}

// An operand of an operator that binds at `min_prec`. The left operand needs
// parentheses when it binds more loosely, unless it is a closed postfix form; the
// right one also when it binds equally, since every operator associates to the left.
// A prefix operator on the right reads its own operand, so it needs none.
void Renderer::operand(const Expr& e, int min_prec, bool right_side) {
  int p = expr_precedence(e);
  // The tie is what separates the sides. For `-` (80), a left operand `a - b` fails 80 < 80 and
  // gives `a - b - c`, while a right operand `b - c` meets 80 <= 80 and gives `a - (b - c)`.
  // Dropping the brackets there would change the grouping when read back.
  bool parens =
      right_side ? (!is_prefix(e) && p <= min_prec) : (!is_closed_postfix(e) && p < min_prec);
  if (parens) out_.push_back('(');
  expr(e);
  if (parens) out_.push_back(')');
}

// The specializations from here on print one node type each and are picked by the visitor in
// expr(). They call expr() for a child that keywords or brackets already delimit, and operand()
// where the child's strength decides whether it needs brackets.
template <>
void Renderer::node(const Identifier& n) {
  ident(n.ident);
}

template <>
void Renderer::node(const CompoundIdentifier& n) {
  for (std::size_t i = 0; i < n.parts.size(); ++i) {
    if (i) out_.push_back('.');
    ident(n.parts[i]);
  }
}

template <>
void Renderer::node(const Literal& n) {
  literal(n);
}

template <>
void Renderer::node(const Placeholder& n) {
  out_ += n.text;
}

// Brackets kept in the tree are printed here. The node rates as kAtom, so operand() adds no second
// pair around it.
template <>
void Renderer::node(const Nested& n) {
  out_.push_back('(');
  expr(*n.expr);
  out_.push_back(')');
}

template <>
void Renderer::node(const UnaryOp& n) {
  // The operand stands on the left here, so looser expressions are bracketed: `a = b` (50 < 70) is
  // printed as `(a = b)` before the operator.
  if (n.postfix) {
    operand(*n.expr, prec::kPgOther, false);
    out_.push_back(' ');
    out_ += n.op;
    return;
  }
  out_ += n.op;
  // As a word, NOT needs the space. `a AND b` below it is bracketed (20 <= 30), while a nested NOT
  // is a prefix form and gives `NOT NOT a`.
  if (n.op == "NOT") {
    out_.push_back(' ');
    operand(*n.expr, prec::kUnaryNot, true);
    return;
  }
  // "-" then "-1" must not become a comment, nor "@" then "-1" one operator.
  std::size_t at = out_.size();
  // `at` holds the offset of the operand's first character, the only one that can fuse with the
  // operator. A minus over `-x` is first written as `--x`, then becomes `- -x`.
  operand(*n.expr, prec::kUnarySign, true);
  if (at < out_.size() && is_operator_char(out_[at], true)) out_.insert(at, 1, ' ');
}

template <>
void Renderer::node(const BinaryOp& n) {
  // Both sides get the same level, and operand() applies the rule for ties. With AND (20), a right
  // operand `b OR c` (10) gives `a AND (b OR c)`.
  int p = prec::binary_operator(n.op);
  operand(*n.left, p, false);
  out_.push_back(' ');
  out_ += n.op;
  out_.push_back(' ');
  operand(*n.right, p, true);
}

template <>
void Renderer::node(const IsTest& n) {
  // The prefix exemption does not hold on the left. `NOT a` (30 < 40) comes out as `(NOT a) IS
  // NULL`, since without brackets the NOT would cover the whole test.
  operand(*n.expr, prec::kIs, false);
  out_ += n.negated ? " IS NOT " : " IS ";
  switch (n.kind) {
    case IsKind::Null:
      out_ += "NULL";
      break;
    case IsKind::True:
      out_ += "TRUE";
      break;
    case IsKind::False:
      out_ += "FALSE";
      break;
    case IsKind::Unknown:
      out_ += "UNKNOWN";
      break;
  }
}

template <>
void Renderer::node(const IsDistinctFrom& n) {
  operand(*n.left, prec::kIs, false);
  out_ += n.negated ? " IS NOT DISTINCT FROM " : " IS DISTINCT FROM ";
  // Being a closed form helps only on the left. A right operand `b IS NULL` ties at 40 and is
  // bracketed.
  operand(*n.right, prec::kIs, true);
}

template <>
void Renderer::node(const InList& n) {
  operand(*n.expr, prec::kBetweenLike, false);
  out_ += n.negated ? " NOT IN " : " IN ";
  // UNNEST( stands in for the opening bracket, so both forms share the single closing one below.
  out_ += n.unnest ? "UNNEST(" : "(";
  expr_list(n.list);
  out_.push_back(')');
}

template <>
void Renderer::node(const InSubquery& n) {
  operand(*n.expr, prec::kBetweenLike, false);
  out_ += n.negated ? " NOT IN (" : " IN (";
  query(*n.subquery);
  out_.push_back(')');
}

template <>
void Renderer::node(const Between& n) {
  // Level 60 puts brackets around a bound such as `b AND c` (20), whose AND would otherwise be
  // taken for the one between the bounds.
  operand(*n.expr, prec::kBetweenLike, false);
  out_ += n.negated ? " NOT BETWEEN " : " BETWEEN ";
  // A prefix NOT reads its operand above AND, so a bound needs no brackets of its own.
  operand(*n.low, prec::kBetweenLike, true);
  out_ += " AND ";
  operand(*n.high, prec::kBetweenLike, true);
}

template <>
void Renderer::node(const Like& n) {
  operand(*n.expr, prec::kBetweenLike, false);
  // No trailing space is written, because each keyword below starts with one.
  if (n.negated) out_ += " NOT";
  switch (n.kind) {
    case LikeKind::Like:
      out_ += " LIKE ";
      break;
    case LikeKind::ILike:
      out_ += " ILIKE ";
      break;
    case LikeKind::SimilarTo:
      out_ += " SIMILAR TO ";
      break;
  }
  // A pattern that is itself a LIKE ties at 60 and is bracketed, so a following ESCAPE stays with
  // the outer LIKE.
  operand(*n.pattern, prec::kBetweenLike, true);
  if (n.escape) {
    out_ += " ESCAPE ";
    operand(*n.escape, prec::kBetweenLike, true);
  }
}

// The keywords delimit each part, so the parts need no strength check. Without `operand` this
// prints the searched form, `CASE WHEN ...`.
template <>
void Renderer::node(const Case& n) {
  out_ += "CASE";
  if (n.operand) {
    out_.push_back(' ');
    expr(*n.operand);
  }
  for (const CaseWhen& w : n.whens) {
    out_ += " WHEN ";
    expr(*w.condition);
    out_ += " THEN ";
    expr(*w.result);
  }
  if (n.else_result) {
    out_ += " ELSE ";
    expr(*n.else_result);
  }
  out_ += " END";
}

template <>
void Renderer::node(const Exists& n) {
  out_ += n.negated ? "NOT EXISTS (" : "EXISTS (";
  query(*n.subquery);
  out_.push_back(')');
}

template <>
void Renderer::node(const Subquery& n) {
  // The brackets are added around query() here; other callers, such as the function and quantifier
  // code, put their own around it.
  out_.push_back('(');
  query(*n.query);
  out_.push_back(')');
}

template <>
void Renderer::node(const Array& n) {
  out_ += n.named ? "ARRAY[" : "[";
  expr_list(n.elems);
  out_.push_back(']');
}

template <>
void Renderer::node(const Tuple& n) {
  out_.push_back('(');
  expr_list(n.elems);
  out_.push_back(')');
}

template <>
void Renderer::node(const Cast& n) {
  if (n.kind == CastKind::DoubleColon) {
    // A sign is looser than `::`, so a cast of `-1` as a unary node gives `(-1)::int` (90 < 140);
    // without the brackets the minus would apply to the cast result. A chain such as
    // `a::int::text` ties on the left and stays bare.
    operand(*n.expr, prec::kDoubleColon, false);
    out_ += "::";
    data_type(n.type);
    return;
  }
  out_ += n.kind == CastKind::TryCast    ? "TRY_CAST("
          : n.kind == CastKind::SafeCast ? "SAFE_CAST("
                                         : "CAST(";
  expr(*n.expr);
  out_ += " AS ";
  data_type(n.type);
  out_.push_back(')');
}

template <>
void Renderer::node(const TypedString& n) {
  data_type(n.type);
  out_.push_back(' ');
  literal(n.value);
}

template <>
void Renderer::node(const Interval& n) {
  out_ += "INTERVAL ";
  // Stricter than operand(): anything below kAtom is bracketed, even `a::int`, because a field
  // name may follow directly. Adding 1 to `a` gives `INTERVAL (a + 1) DAY`.
  bool parens = expr_precedence(*n.value) != kAtom;
  if (parens) out_.push_back('(');
  expr(*n.value);
  if (parens) out_.push_back(')');
  if (n.leading_field) {
    out_.push_back(' ');
    date_time_field(*n.leading_field);
    // Each precision is printed only along with its field, as in `INTERVAL '1' DAY(3) TO
    // SECOND(2)`; a precision without a field leaves no trace.
    if (n.leading_precision) out_ += "(" + *n.leading_precision + ")";
  }
  if (n.last_field) {
    out_ += " TO ";
    date_time_field(*n.last_field);
    if (n.fractional_precision) out_ += "(" + *n.fractional_precision + ")";
  }
}

template <>
void Renderer::node(const Extract& n) {
  out_ += "EXTRACT(";
  date_time_field(n.field);
  out_ += " FROM ";
  expr(*n.expr);
  out_.push_back(')');
}

template <>
void Renderer::node(const Position& n) {
  out_ += "POSITION(";
  // The needle is followed by IN, so anything at or below that level is bracketed: `a = b` (50 <=
  // 60) gives `POSITION((a = b) IN c)`. The haystack ends at the closing bracket and needs no
  // check.
  operand(*n.needle, prec::kBetweenLike, true);
  out_ += " IN ";
  expr(*n.haystack);
  out_.push_back(')');
}

template <>
void Renderer::node(const Substring& n) {
  out_ += "SUBSTRING(";
  expr(*n.expr);
  // The written style is kept, so the tree reads back with the same `comma_form`: `SUBSTRING(a, 2,
  // 3)` or `SUBSTRING(a FROM 2 FOR 3)`.
  if (n.comma_form) {
    if (n.from) {
      out_ += ", ";
      expr(*n.from);
    }
    if (n.length) {
      out_ += ", ";
      expr(*n.length);
    }
  } else {
    if (n.from) {
      out_ += " FROM ";
      expr(*n.from);
    }
    // In the keyword style the length can stand without a start, as in `SUBSTRING(a FOR 3)`.
    if (n.length) {
      out_ += " FOR ";
      expr(*n.length);
    }
  }
  out_.push_back(')');
}

template <>
void Renderer::node(const Trim& n) {
  out_ += "TRIM(";
  switch (n.where) {
    case TrimWhere::None:
      break;
    case TrimWhere::Both:
      out_ += "BOTH ";
      break;
    case TrimWhere::Leading:
      out_ += "LEADING ";
      break;
    case TrimWhere::Trailing:
      out_ += "TRAILING ";
      break;
  }
  // FROM is needed once a side or a trim character has been written: `TRIM(LEADING FROM a)`,
  // `TRIM('x' FROM a)`. With neither, the result is plain `TRIM(a)`.
  if (n.what) {
    expr(*n.what);
    out_ += " FROM ";
  } else if (n.where != TrimWhere::None) {
    out_ += "FROM ";
  }
  expr(*n.expr);
  if (!n.characters.empty()) {
    out_ += ", ";
    expr_list(n.characters);
  }
  out_.push_back(')');
}

template <>
void Renderer::node(const CeilFloor& n) {
  out_ += n.ceil ? "CEIL(" : "FLOOR(";
  expr(*n.expr);
  // At most one extra is printed, and the field wins if both are set.
  if (n.to_field) {
    out_ += " TO ";
    date_time_field(*n.to_field);
  } else if (n.scale) {
    out_ += ", ";
    expr(*n.scale);
  }
  out_.push_back(')');
}

template <>
void Renderer::node(const AtTimeZone& n) {
  operand(*n.timestamp, prec::kAtTimeZone, false);
  out_ += " AT TIME ZONE ";
  // A zone that is itself an AT TIME ZONE ties at 110 and is bracketed, while the same form as the
  // timestamp chains without brackets.
  operand(*n.zone, prec::kAtTimeZone, true);
}

template <>
void Renderer::node(const Collate& n) {
  // COLLATE would otherwise grab only the last operand: `a || b` (70 < 120) gives `(a || b)
  // COLLATE c`.
  operand(*n.expr, prec::kCollate, false);
  out_ += " COLLATE ";
  object_name(n.collation);
}

template <>
void Renderer::node(const Quantified& n) {
  operand(*n.left, prec::binary_operator(n.op), false);
  out_.push_back(' ');
  out_ += n.op;
  switch (n.quantifier) {
    case Quantifier::Any:
      out_ += " ANY (";
      break;
    case Quantifier::Some:
      out_ += " SOME (";
      break;
    case Quantifier::All:
      out_ += " ALL (";
      break;
  }
  // The quantifier has already opened a bracket, so a subquery is unwrapped here; through expr()
  // it would come out with a second pair.
  if (const auto* sub = std::get_if<Subquery>(&n.right->node)) {
    query(*sub->query);
  } else {
    expr(*n.right);
  }
  out_.push_back(')');
}

template <>
void Renderer::node(const Subscript& n) {
  operand(*n.expr, prec::kBracket, false);
  out_.push_back('[');
  // Both bounds of a slice may be missing: `a[1:2]`, `a[:2]` and `a[:]` are all possible. `upper`
  // is looked at only when `slice` is set.
  if (n.index) expr(*n.index);
  if (n.slice) {
    out_.push_back(':');
    if (n.upper) expr(*n.upper);
  }
  out_.push_back(']');
}

template <>
void Renderer::node(const FieldAccess& n) {
  // A name before the period would read back as one compound name.
  bool name = std::holds_alternative<Identifier>(n.expr->node) ||
              std::holds_alternative<CompoundIdentifier>(n.expr->node);
  if (name) {
    out_.push_back('(');
    expr(*n.expr);
    out_.push_back(')');
  } else {
    // Level 200 brackets open operators such as `a + b`, while a further field access ties on the
    // left and chains: `(a).b.c`.
    operand(*n.expr, prec::kPeriod, false);
  }
  // After a number the period would read as its decimal point.
  if (!out_.empty() && base::is_ascii_digit(out_.back())) out_.push_back(' ');
  out_.push_back('.');
  ident(n.field);
}

template <>
void Renderer::node(const Function& n) {
  function(n);
}

template <>
void Renderer::node(const ForeignExpr& n) {
  using Kind = ForeignExpr::Kind;
  // Each kind gives its operands a fixed position, and they are indexed without a size check. A
  // node must hold at least the operands its case reads, for example two for Regexp and three for
  // Overlay.
  const ExprList& o = n.operands;
  // Prints the half-open range from `from` up to but not including `to`.
  auto list = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) out_ += ", ";
      expr(o[i]);
    }
  };
  switch (n.kind) {
    case Kind::IsNormalized:
      operand(o[0], prec::kIs, false);
      out_ += n.negated ? " IS NOT " : " IS ";
      // A non-empty word goes before the keyword, as in `a IS NOT NFC NORMALIZED`.
      if (!n.word.empty()) out_ += n.word + " ";
      out_ += "NORMALIZED";
      return;
    case Kind::Regexp:
    case Kind::RLike:
      operand(o[0], prec::kBetweenLike, false);
      if (n.negated) out_ += " NOT";
      out_ += n.kind == Kind::Regexp ? " REGEXP " : " RLIKE ";
      operand(o[1], prec::kBetweenLike, true);
      return;
    case Kind::MemberOf:
      operand(o[0], prec::kBetweenLike, false);
      out_ += n.negated ? " NOT MEMBER OF (" : " MEMBER OF (";
      expr(o[1]);
      out_.push_back(')');
      return;
    case Kind::Overlay:
      out_ += "OVERLAY(";
      expr(o[0]);
      out_ += " PLACING ";
      expr(o[1]);
      out_ += " FROM ";
      expr(o[2]);
      // The FOR length is the optional fourth operand.
      if (o.size() > 3) {
        out_ += " FOR ";
        expr(o[3]);
      }
      out_.push_back(')');
      return;
    case Kind::MatchAgainst:
      out_ += "MATCH (";
      // The last operand is the search value and those before it are the columns, so `o` must not
      // be empty: `o.size() - 1` would wrap around.
      list(0, o.size() - 1);
      out_ += ") AGAINST (";
      // The closing bracket may not come next, so a loose search value is bracketed to keep it
      // apart from the word that can follow.
      operand(o.back(), prec::kBetweenLike, true);
      if (!n.word.empty()) out_ += " " + n.word;
      out_.push_back(')');
      return;
    case Kind::JsonAccess: {
      // Accesses chain to the left, so `c` taken from `a:b` prints `a:b:c`. An access used as the
      // path itself ties at 140 and is bracketed.
      operand(o[0], prec::kDoubleColon, false);
      out_.push_back(':');
      const std::size_t path_start = out_.size();
      operand(o[1], prec::kDoubleColon, true);
      // A path that starts with a named parameter would fuse with the colon into `::`.
      if (out_.size() > path_start && out_[path_start] == ':') out_.insert(path_start, 1, ' ');
      return;
    }
    case Kind::Struct:
      out_ += "STRUCT(";
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (i) out_ += ", ";
        expr(o[i]);
        // `names` may be shorter than the operands or have unset entries; such fields print
        // without AS, as in `STRUCT(1 AS a, 2)`.
        if (i < n.names.size() && n.names[i]) {
          out_ += " AS ";
          ident(*n.names[i]);
        }
      }
      out_.push_back(')');
      return;
    case Kind::Dictionary:
      if (!n.word.empty()) out_ += n.word + " ";
      out_.push_back('{');
      // Operands alternate between key and value, so four of them make two pairs: `{a: 1, b: 2}`.
      // Testing `i + 1` keeps both reads in range, and an empty list gives `{}`.
      for (std::size_t i = 0; i + 1 < o.size(); i += 2) {
        if (i) out_ += ", ";
        expr(o[i]);
        out_ += ": ";
        expr(o[i + 1]);
      }
      out_.push_back('}');
      return;
    case Kind::NamedArgument:
      // Needs names[0] to exist and be set, as it is dereferenced unconditionally.
      ident(*n.names[0]);
      out_ += " => ";
      expr(o[0]);
      return;
    case Kind::IntroducedString: {
      out_ += n.word;
      // Only a quote may follow the name directly; a prefix letter would extend it.
      std::size_t at = out_.size();
      expr(o[0]);
      // `_utf8` before a plain string stays `_utf8'a'`, while before a hex string it becomes
      // `_utf8 X'41'`.
      if (at < out_.size() && out_[at] != '\'') out_.insert(at, 1, ' ');
      return;
    }
    case Kind::Wildcard:
      // Without names this is a bare `*`; two names give `s.t.*`.
      for (const auto& name : n.names) {
        ident(*name);
        out_.push_back('.');
      }
      out_.push_back('*');
      return;
    case Kind::OuterJoin:
      expr(o[0]);
      out_ += "(+)";
      return;
    case Kind::ConvertUsing:
      out_ += "CONVERT(";
      expr(o[0]);
      out_ += " USING ";
      ident(*n.names[0]);
      out_.push_back(')');
      return;
    case Kind::Cube:
    case Kind::Rollup:
    case Kind::GroupingSets:
      out_ += n.kind == Kind::Cube     ? "CUBE ("
              : n.kind == Kind::Rollup ? "ROLLUP ("
                                       : "GROUPING SETS (";
      list(0, o.size());
      out_.push_back(')');
      return;
  }
}

void Renderer::expr(const Expr& e) {
  // Nested operands come back through this method, so wrapping the visit here gives each level of
  // a deep tree its stack check. A child printed by a direct node() call would bypass it.
  platform::with_stack_headroom([&] { visit_node([&](const auto& n) { node(n); }, e); });
}

void Renderer::function_arg(const FunctionArg& arg) {
  if (arg.name) {
    ident(*arg.name);
    out_ += " => ";
  }
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The value is an expression, a bare `*`, or a wildcard with a qualifier such as `t.*`,
        // which the last branch handles.
        if constexpr (std::is_same_v<T, ExprBox>) {
          expr(*v);
        } else if constexpr (std::is_same_v<T, Wildcard>) {
          out_.push_back('*');
        } else {
          object_name(v.qualifier);
          out_ += ".*";
        }
      },
      arg.value);
}

void Renderer::function(const Function& f) {
  object_name(f.name);
  // A call written without brackets, such as CURRENT_DATE, ends here; none of the later clauses
  // are printed for it.
  if (!f.parens) return;
  out_.push_back('(');
  // The query shares the call's own pair of brackets and replaces the whole argument part,
  // including DISTINCT and the inner clauses.
  if (f.subquery_arg) {
    query(*f.subquery_arg);
  } else {
    if (f.duplicates == DuplicateTreatment::Distinct) out_ += "DISTINCT ";
    if (f.duplicates == DuplicateTreatment::All) out_ += "ALL ";
    for (std::size_t i = 0; i < f.args.size(); ++i) {
      if (i) out_ += ", ";
      function_arg(f.args[i]);
    }
    // The position is part of the tree: `f(a IGNORE NULLS)` comes from this field, `f(a) IGNORE
    // NULLS` from `null_treatment` further down.
    if (f.inner_null_treatment == NullTreatment::Respect) out_ += " RESPECT NULLS";
    if (f.inner_null_treatment == NullTreatment::Ignore) out_ += " IGNORE NULLS";
    if (!f.inner_order_by.empty()) {
      out_ += " ORDER BY ";
      order_by(f.inner_order_by);
    }
    if (f.inner_limit) {
      out_ += " LIMIT ";
      expr(*f.inner_limit);
    }
    // A refused clause is kept by its kind alone; one canonical form of it reads back
    // as the same kind.
    if (f.foreign_arg_clause) {
      // The keys are matched as whole strings against the kind stored in the tree, so they must
      // stay identical to it. A kind that matches no key prints nothing.
      static constexpr std::pair<std::string_view, std::string_view> kForms[] = {
          {"function argument ON OVERFLOW", " ON OVERFLOW ERROR"},
          {"function argument HAVING", " HAVING MAX 0"},
          {"function argument SEPARATOR", " SEPARATOR ','"},
          {"function argument JSON NULL clause", " NULL ON NULL"},
          {"function argument JSON RETURNING", " RETURNING JSON"},
      };
      for (const auto& [kind, form] : kForms) {
        if (*f.foreign_arg_clause == kind) out_ += form;
      }
    }
  }
  out_.push_back(')');
  if (f.parametric) out_ += "()";
  // The trailing clauses go out in a fixed order: WITHIN GROUP, FILTER, null treatment, then OVER.
  if (!f.within_group.empty()) {
    out_ += " WITHIN GROUP (ORDER BY ";
    order_by(f.within_group);
    out_.push_back(')');
  }
  if (f.filter) {
    out_ += " FILTER (WHERE ";
    expr(*f.filter);
    out_.push_back(')');
  }
  if (f.null_treatment == NullTreatment::Respect) out_ += " RESPECT NULLS";
  if (f.null_treatment == NullTreatment::Ignore) out_ += " IGNORE NULLS";
  if (f.over) {
    out_ += " OVER ";
    // `OVER w` and `OVER (w)` are different trees: a named reference prints bare, while a spec
    // with only `base_window` set keeps its brackets.
    if (const auto* named = std::get_if<NamedWindowRef>(&*f.over)) {
      ident(named->name);
    } else {
      out_.push_back('(');
      window_spec(std::get<WindowSpec>(*f.over));
      out_.push_back(')');
    }
  }
}

// Callers write the ORDER BY keyword themselves.
void Renderer::order_by(const std::vector<OrderByExpr>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out_ += ", ";
    expr(*items[i].expr);
    // `asc` and `nulls_first` have three states: unset prints nothing, so `a` and `a ASC` remain
    // distinct when read back.
    if (items[i].asc) out_ += *items[i].asc ? " ASC" : " DESC";
    if (items[i].nulls_first) out_ += *items[i].nulls_first ? " NULLS FIRST" : " NULLS LAST";
    if (items[i].with_fill) out_ += " WITH FILL";
  }
}

void Renderer::frame_bound(const WindowFrameBound& bound) {
  if (bound.kind == FrameBoundKind::CurrentRow) {
    out_ += "CURRENT ROW";
    return;
  }
  // A missing offset means UNBOUNDED, so the same code gives `3 PRECEDING` and `UNBOUNDED
  // PRECEDING`.
  if (bound.offset) {
    expr(*bound.offset);
  } else {
    out_ += "UNBOUNDED";
  }
  out_ += bound.kind == FrameBoundKind::Preceding ? " PRECEDING" : " FOLLOWING";
}

void Renderer::window_spec(const WindowSpec& spec) {
  bool space = false;
  // Puts a space before each clause but the first, whichever that is, as in `w ORDER BY a`. An
  // empty spec writes nothing, which leaves `OVER ()`.
  auto sep = [&] {
    if (space) out_.push_back(' ');
    space = true;
  };
  if (spec.base_window) {
    sep();
    ident(*spec.base_window);
  }
  if (!spec.partition_by.empty()) {
    sep();
    out_ += "PARTITION BY ";
    expr_list(spec.partition_by);
  }
  if (!spec.order_by.empty()) {
    sep();
    out_ += "ORDER BY ";
    order_by(spec.order_by);
  }
  if (spec.frame) {
    sep();
    switch (spec.frame->units) {
      case FrameUnits::Rows:
        out_ += "ROWS ";
        break;
      case FrameUnits::Range:
        out_ += "RANGE ";
        break;
      case FrameUnits::Groups:
        out_ += "GROUPS ";
        break;
    }
    // Without an end bound the short form is kept, as in `ROWS UNBOUNDED PRECEDING`, and no
    // CURRENT ROW end is filled in.
    if (spec.frame->end) {
      out_ += "BETWEEN ";
      frame_bound(spec.frame->start);
      out_ += " AND ";
      frame_bound(*spec.frame->end);
    } else {
      frame_bound(spec.frame->start);
    }
  }
}

}  // namespace keldorn::sql::parser
