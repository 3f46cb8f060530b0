/*
 * Turns parsed SQL expressions into the engine's own expression tree, refusing what the engine
 * tree cannot express. Control enters at convert_expr, passes through convert_node, which picks a
 * conversion by node type, and comes back to convert_expr for each child, so the recursion follows
 * the shape of the input. Some work is done during conversion: number, date, time, interval and
 * JSON literals become finished values, and syntax such as EXTRACT or POSITION becomes an ordinary
 * function call. No state is shared between calls, and the first error is returned unchanged
 * through all levels. Converters for data types, collations and intervals, and an entry point that
 * starts from text, complete the set.
 */
#include "keldorn-sql/parser/convert_expr.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "keldorn-sql/datetime/datetime_literals.h"
#include "keldorn-sql/datetime/interval_text.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/parser/convert_function.h"
#include "keldorn-sql/parser/convert_query.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/names.h"
#include "keldorn-sql/parser/parse_entry.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/parser/renderer.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {

namespace {

namespace p = parser;

Box<Expr> boxed(Expr e) {
  return Box<Expr>(std::move(e));
}

// An unsigned decimal integer with an optional leading "+", no overflow of 64 bits.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  // std::from_chars does not accept a leading plus, so one is removed by hand. For "++5" the
  // remaining "+5" still fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: ec reports overflow or a missing digit, while the end test rejects
  // trailing characters, as in "12a", where parsing stops after 12 without an error. A minus sign
  // fails too, because the target type is unsigned.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Tries a 64-bit integer first and falls back to a double. "42" becomes integer 42; "1e3" stops at
// the e and becomes real 1000; "9223372036854775808" is one above the positive limit and becomes a
// real as well.
SqlResult<Expr> convert_number(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // The magnitude is read without its sign into an unsigned type, so that 2^63, which is valid
  // only as a negative number, can be held before the range is decided.
  if (!digits.empty()) {
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
      if (!negative && magnitude <= kMaxPositive) {
        return Expr(Expr::Literal{Value::integer(static_cast<std::int64_t>(magnitude))});
      }
      if (negative && magnitude <= kMaxPositive + 1) {
        // Negation is done in unsigned arithmetic, where it cannot overflow. For 5 it wraps to
        // 2^64 - 5, which casts to -5; for 2^63 it gives 2^63 again, which casts to the smallest
        // int64.
        return Expr(Expr::Literal{Value::integer(static_cast<std::int64_t>(0 - magnitude))});
      }
    }
  }
  // Parses the original text and not digits, so that a minus sign is kept in the real value.
  double real = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), real);
  if (ec == std::errc() && end == text.data() + text.size()) {
    return Expr(Expr::Literal{Value::real(real)});
  }
  return std::unexpected(SqlError::invalid_value(fmt::format("cannot parse number: {}", text)));
}

// Maps the literal kinds that have a direct engine value. Dates and other typed literals do not
// come this way; convert_typed_string handles them. Kinds not listed are refused with their SQL
// text in the message.
SqlResult<Expr> convert_literal(const p::Literal& literal) {
  switch (literal.kind) {
    case p::LiteralKind::Number:
      return convert_number(literal.text);
    case p::LiteralKind::String:
      return Expr(Expr::Literal{Value::text(literal.text)});
    case p::LiteralKind::Boolean:
      return Expr(Expr::Literal{Value::boolean(ascii_iequals(literal.text, "TRUE"))});
    case p::LiteralKind::Null:
      return Expr(Expr::Literal{Value::null()});
    default:
      return refuse(fmt::format("value type: {}", p::render(literal)));
  }
}

// Accepts numbered parameters only: "$3" becomes Parameter 3. "?" is refused for its first
// character, "$" alone because no digits follow, and "$0" because numbering starts at 1.
SqlResult<Expr> convert_placeholder(const std::string& text) {
  if (text.empty() || text.front() != '$') {
    return refuse_parse(fmt::format("invalid placeholder: {}", text));
  }
  auto index = read_unsigned(std::string_view(text).substr(1));
  if (!index) return refuse_parse(fmt::format("invalid placeholder index: {}", text));
  if (*index == 0) return refuse_parse("placeholder index must be >= 1");
  return Expr(Expr::Parameter{*index});
}

// Supports NOT and minus; any other unary operator, including plus, is refused. A negated number
// normally stays a Neg node over a positive literal, so -5 is Neg of 5.
SqlResult<Expr> convert_unary(const p::UnaryOp& op) {
  if (op.op == "NOT") {
    ASSIGN_OR_RETURN(auto operand, convert_expr(*op.expr));
    return Expr(Expr::UnaryOp{UnaryOperator::Not, boxed(std::move(operand))});
  }
  if (op.op == "-") {
    if (const auto* literal = std::get_if<p::Literal>(&op.expr->node);
        literal && literal->kind == p::LiteralKind::Number) {
      auto magnitude = read_unsigned(literal->text);
      // The parser hands over -9223372036854775808 as a minus and the literal 9223372036854775808.
      // That literal alone exceeds int64 and convert_number would make it a real, so this one
      // magnitude is folded with its sign to keep the smallest integer exact.
      if (magnitude && *magnitude == std::uint64_t{1} << 63) {
        return Expr(Expr::Literal{Value::integer(std::numeric_limits<std::int64_t>::min())});
      }
    }
    ASSIGN_OR_RETURN(auto operand, convert_expr(*op.expr));
    return Expr(Expr::UnaryOp{UnaryOperator::Neg, boxed(std::move(operand))});
  }
  return refuse(fmt::format("unary op: {}", op.op));
}

// The operator is looked up before either operand is converted, so an unknown operator is reported
// ahead of errors inside its operands.
SqlResult<Expr> convert_binary(const p::BinaryOp& op) {
  auto mapped = map_binary_operator(op.op);
  if (!mapped) return refuse(fmt::format("binary op: {}", op.op));
  ASSIGN_OR_RETURN(auto left, convert_expr(*op.left));
  ASSIGN_OR_RETURN(auto right, convert_expr(*op.right));
  return Expr(Expr::BinaryOp{boxed(std::move(left)), *mapped, boxed(std::move(right))});
}

// "DAYS" as the parser names the field: "Days".
std::string field_display_name(const p::DateTimeField& field) {
  // A custom field is shown exactly as written; only keyword fields get the changed case. The
  // result is used for error messages.
  if (field.custom) return field.custom->value;
  std::string name = lower(field.keyword);
  if (!name.empty()) name[0] = base::ascii_upper(name[0]);
  return name;
}

// Translates a field keyword into the text passed to EXTRACT, merging spellings: DATE and DAY both
// give "day", MICROSECOND and MICROSECONDS both give "microseconds". Custom names and unlisted
// keywords give nullopt. The comparison is exact, so keywords are expected in upper case. The
// returned views refer to string literals and stay valid after the call.
std::optional<std::string_view> extract_field_text(const p::DateTimeField& field) {
  if (field.custom) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kFields[] = {
      {"YEAR", "year"},
      {"MONTH", "month"},
      {"WEEK", "week"},
      {"DAY", "day"},
      {"DATE", "day"},
      {"HOUR", "hour"},
      {"MINUTE", "minute"},
      {"SECOND", "second"},
      {"CENTURY", "century"},
      {"DECADE", "decade"},
      {"DOW", "dow"},
      {"DOY", "doy"},
      {"EPOCH", "epoch"},
      {"ISODOW", "isodow"},
      {"ISOYEAR", "isoyear"},
      {"JULIAN", "julian"},
      {"MICROSECOND", "microseconds"},
      {"MICROSECONDS", "microseconds"},
      {"MILLENNIUM", "millennium"},
      {"MILLISECOND", "milliseconds"},
      {"MILLISECONDS", "milliseconds"},
      {"QUARTER", "quarter"},
  };
  for (const auto& [keyword, text] : kFields) {
    if (field.keyword == keyword) return text;
  }
  return std::nullopt;
}

Expr call(std::string name, std::vector<Expr> args) {
  return Expr(Expr::Function{std::move(name), std::move(args), false, nullptr});
}

// Rewrites EXTRACT(YEAR FROM d) as the call EXTRACT('year', d). The field is resolved first, so an
// unknown one is reported before the operand is looked at.
SqlResult<Expr> convert_extract(const p::Extract& extract) {
  auto text = extract_field_text(extract.field);
  if (!text) {
    return std::unexpected(SqlError::invalid_extract_field(field_display_name(extract.field)));
  }
  ASSIGN_OR_RETURN(auto operand, convert_expr(*extract.expr));
  std::vector<Expr> args;
  args.push_back(Expr(Expr::Literal{Value::text(*text)}));
  args.push_back(std::move(operand));
  return call("EXTRACT", std::move(args));
}

// Arguments are positional: SUBSTRING(s FROM 2 FOR 3) becomes SUBSTR(s, 2, 3), and SUBSTRING(s FOR
// 3) becomes SUBSTR(s, 1, 3). Without the inserted 1, the length would land in the start position.
SqlResult<Expr> convert_substring(const p::Substring& sub) {
  std::vector<Expr> args;
  ASSIGN_OR_RETURN(auto subject, convert_expr(*sub.expr));
  args.push_back(std::move(subject));
  if (sub.from) {
    ASSIGN_OR_RETURN(auto start, convert_expr(*sub.from));
    args.push_back(std::move(start));
  } else if (sub.length) {
    // A length without a start counts from the first character.
    args.push_back(Expr(Expr::Literal{Value::integer(1)}));
  }
  if (sub.length) {
    ASSIGN_OR_RETURN(auto length, convert_expr(*sub.length));
    args.push_back(std::move(length));
  }
  return call("SUBSTR", std::move(args));
}

// The side to trim is expressed by the function name: LTRIM, RTRIM, or TRIM for everything else.
SqlResult<Expr> convert_trim(const p::Trim& trim) {
  std::string name = trim.where == p::TrimWhere::Leading    ? "LTRIM"
                     : trim.where == p::TrimWhere::Trailing ? "RTRIM"
                                                            : "TRIM";
  std::vector<Expr> args;
  ASSIGN_OR_RETURN(auto subject, convert_expr(*trim.expr));
  args.push_back(std::move(subject));
  // The characters to remove can arrive in either of two parser fields, and trim.what takes
  // precedence. When neither is present the pointer is null and the call has one argument. The
  // pointer only borrows from the parser tree.
  const p::Expr* characters = trim.what                 ? trim.what.get()
                              : trim.characters.empty() ? nullptr
                                                        : &trim.characters.front();
  if (characters) {
    ASSIGN_OR_RETURN(auto c, convert_expr(*characters));
    args.push_back(std::move(c));
  }
  return call(std::move(name), std::move(args));
}

// Recognises the one custom type name the engine accepts in data types. convert_cast and
// convert_data_type share this test and must agree on it: a name that passes here is treated as a
// vector and never as a record type.
bool is_vector_name(const p::DataType& type) {
  return type.custom && type.custom->parts.size() == 1 &&
         ascii_iequals(type.custom->parts[0].value, "vector");
}

// Checks three cases in order: NULL cast to a named record type, a text literal cast to JSON or
// JSONB, and finally the general cast, which is left as a Cast node to be evaluated later.
SqlResult<Expr> convert_cast(const p::Cast& cast) {
  const auto* literal = std::get_if<p::Literal>(&cast.expr->node);
  // Has to run before convert_data_type, which refuses every custom name except vector.
  // NULL::person yields a TypedNullRecord for "person", while NULL::vector(3) fails the last test
  // and takes the general path.
  if (literal && literal->kind == p::LiteralKind::Null && cast.type.custom &&
      cast.type.custom->parts.size() == 1 && cast.type.modifiers.empty() &&
      cast.type.array_dims == 0 && !is_vector_name(cast.type)) {
    return Expr(Expr::TypedNullRecord{cast.type.custom->parts[0].value});
  }
  ASSIGN_OR_RETURN(auto type, convert_data_type(cast.type));
  ASSIGN_OR_RETURN(auto operand, convert_expr(*cast.expr));
  // Looks at the converted operand and not the parser node, so a string in parentheses is
  // recognised too: convert_node has already removed the parentheses.
  if (auto* text = operand.get_if<Expr::Literal>();
      text && text->value.tag() == ValueTag::Text &&
      (type.tag == ValueTag::Json || type.tag == ValueTag::Jsonb)) {
    std::string json(text->value.as_text());
    if (type.tag == ValueTag::Jsonb) {
      // JSONB stores the parsed value, so malformed text fails during conversion.
      ASSIGN_OR_RETURN(auto jsonb, parse_jsonb_text(json));
      return Expr(Expr::Literal{std::move(jsonb)});
    }
    // Parsed only to validate; the result is dropped and the JSON value is built from the text as
    // it was written.
    TRY(parse_json_text(json));
    return Expr(Expr::Literal{Value::json(json)});
  }
  return Expr(Expr::Cast{boxed(std::move(operand)), type});
}

// Converts a type name followed by a string, such as DATE '2024-01-31'. Date, time, timestamp and
// interval text is parsed at once, so a malformed literal fails here and not when the query runs.
SqlResult<Expr> convert_typed_string(const p::TypedString& typed) {
  std::string text =
      typed.value.kind == p::LiteralKind::String ? typed.value.text : p::render(typed.value);
  while (!text.empty() && text.front() == '\'') text.erase(0, 1);
  while (!text.empty() && text.back() == '\'') text.pop_back();
  const std::string& name = typed.type.name;
  if (name == "DATE") {
    ASSIGN_OR_RETURN(auto days, parse_date_literal(text));
    return Expr(Expr::Literal{Value::date(days)});
  }
  if (name == "TIME") {
    ASSIGN_OR_RETURN(auto micros, parse_time_literal(text));
    return Expr(Expr::Literal{Value::time(micros)});
  }
  // Both timestamp types use the same parser and give the same kind of value, in line with the
  // type table in convert_data_type.
  if (name == "TIMESTAMP" || name == "TIMESTAMPTZ") {
    ASSIGN_OR_RETURN(auto micros, parse_timestamp_literal(text));
    return Expr(Expr::Literal{Value::timestamp(micros)});
  }
  if (name == "INTERVAL") {
    ASSIGN_OR_RETURN(auto interval, parse_interval_literal(text));
    return Expr(Expr::Literal{Value::interval(interval)});
  }
  // Remaining types become a Cast over a text literal. Unlike convert_cast, this path does not
  // fold JSON text into a value.
  ASSIGN_OR_RETURN(auto type, convert_data_type(typed.type));
  return Expr(Expr::Cast{boxed(Expr(Expr::Literal{Value::text(text)})), type});
}

// Converts comparisons with ANY or ALL. Only comparison operators pass: in "x + ANY(...)" the plus
// is a known operator, yet it is refused by the second check with its name in the message.
SqlResult<Expr> convert_quantified(const p::Quantified& q) {
  ASSIGN_OR_RETURN(auto left, convert_expr(*q.left));
  auto op = map_binary_operator(q.op);
  if (!op) return refuse(fmt::format("binary op: {}", q.op));
  if (!is_comparison_operator(*op)) {
    return refuse(fmt::format("ANY/ALL only supports comparison operators, got {}",
                              binary_operator_name(*op)));
  }
  Expr::QuantifiedSource right;
  // A subquery must be caught before convert_expr sees it, since that would turn it into a
  // ScalarSubquery; here it supplies the set of rows to compare against. Anything else is
  // converted as an array expression.
  if (const auto* sub = std::get_if<p::Subquery>(&q.right->node)) {
    ASSIGN_OR_RETURN(auto select, convert_subquery(*sub->query));
    right.node = Box<SelectStmt>(std::move(select));
  } else {
    ASSIGN_OR_RETURN(auto array, convert_expr(*q.right));
    right.node = boxed(std::move(array));
  }
  Quantifier quantifier = q.quantifier == p::Quantifier::All ? Quantifier::All : Quantifier::Any;
  return Expr(Expr::Quantified{boxed(std::move(left)), *op, quantifier, std::move(right)});
}

SqlResult<Expr> convert_like(const p::Like& like) {
  if (like.kind == p::LikeKind::SimilarTo) {
    return refuse(fmt::format("expression: {}", p::render(p::Expr{like})));
  }
  Box<Expr> escape;
  if (like.escape) {
    // The escape has to be a string literal because its text is copied as it stands. A parameter
    // or computed value is refused. With no ESCAPE clause the box stays null.
    const auto* literal = std::get_if<p::Literal>(&like.escape->node);
    if (!literal || literal->kind != p::LiteralKind::String) {
      return refuse(fmt::format("ESCAPE value: {}", p::render(*like.escape)));
    }
    escape = boxed(Expr(Expr::Literal{Value::text(literal->text)}));
  }
  ASSIGN_OR_RETURN(auto subject, convert_expr(*like.expr));
  ASSIGN_OR_RETURN(auto pattern, convert_expr(*like.pattern));
  return Expr(Expr::Like{boxed(std::move(subject)), boxed(std::move(pattern)), std::move(escape),
                         like.negated});
}

// Covers both CASE forms. With an operand, each WHEN holds a value to compare; without one, each
// holds a condition. Missing operand or ELSE leaves its box null, and WHEN branches keep their
// order, which matters because the first match wins.
SqlResult<Expr> convert_case(const p::Case& c) {
  Expr::Case out;
  if (c.operand) {
    ASSIGN_OR_RETURN(auto operand, convert_expr(*c.operand));
    out.operand = boxed(std::move(operand));
  }
  for (const auto& when : c.whens) {
    ASSIGN_OR_RETURN(auto condition, convert_expr(*when.condition));
    ASSIGN_OR_RETURN(auto result, convert_expr(*when.result));
    out.conditions.emplace_back(std::move(condition), std::move(result));
  }
  if (c.else_result) {
    ASSIGN_OR_RETURN(auto else_result, convert_expr(*c.else_result));
    out.else_result = boxed(std::move(else_result));
  }
  return Expr(std::move(out));
}

SqlResult<Expr> refuse_expression(const p::Expr& e) {
  return refuse(fmt::format("expression: {}", p::render(e)));
}

// Chooses the conversion by node type. Children must be converted through convert_expr and not by
// calling this function directly, so that each level passes through the stack wrapper there.
SqlResult<Expr> convert_node(const p::Expr& outer) {
  // Parentheses carry no meaning once the tree exists. Removing them here lets every branch below
  // see the real node, and refusal messages render the expression without its outer parentheses.
  const p::Expr& e = unwrap_nested(outer);
  return p::visit_node(
      [&](const auto& n) -> SqlResult<Expr> {
        using T = std::decay_t<decltype(n)>;
        // if constexpr is required because the lambda is instantiated for each node type, and the
        // branches use fields that exist only on their own type.
        if constexpr (std::is_same_v<T, p::Identifier>) {
          // Column names are lowered, so Name and NAME become the same Column.
          return Expr(Expr::Column{lower(n.ident.value)});
        } else if constexpr (std::is_same_v<T, p::CompoundIdentifier>) {
          if (n.parts.size() == 1) return Expr(Expr::Column{lower(n.parts[0].value)});
          std::string table;
          // All parts but the last are joined into the table qualifier: A.B.C becomes table "a.b"
          // and column "c".
          for (std::size_t i = 0; i + 1 < n.parts.size(); ++i) {
            if (i) table.push_back('.');
            table += lower(n.parts[i].value);
          }
          return Expr(Expr::QualifiedColumn{std::move(table), lower(n.parts.back().value)});
        } else if constexpr (std::is_same_v<T, p::Literal>) {
          return convert_literal(n);
        } else if constexpr (std::is_same_v<T, p::Placeholder>) {
          return convert_placeholder(n.text);
        } else if constexpr (std::is_same_v<T, p::UnaryOp>) {
          return convert_unary(n);
        } else if constexpr (std::is_same_v<T, p::BinaryOp>) {
          return convert_binary(n);
        } else if constexpr (std::is_same_v<T, p::IsTest>) {
          // Only the NULL test has an engine node; other kinds of IS test are refused.
          if (n.kind != p::IsKind::Null) return refuse_expression(e);
          ASSIGN_OR_RETURN(auto operand, convert_expr(*n.expr));
          if (n.negated) return Expr(Expr::IsNotNull{boxed(std::move(operand))});
          return Expr(Expr::IsNull{boxed(std::move(operand))});
        } else if constexpr (std::is_same_v<T, p::IsDistinctFrom>) {
          ASSIGN_OR_RETURN(auto left, convert_expr(*n.left));
          ASSIGN_OR_RETURN(auto right, convert_expr(*n.right));
          return Expr(
              Expr::IsDistinctFrom{boxed(std::move(left)), boxed(std::move(right)), n.negated});
        } else if constexpr (std::is_same_v<T, p::InList>) {
          // An UNNEST source is not a list of values, so it is refused before n.list is read.
          if (n.unnest) return refuse_expression(e);
          ASSIGN_OR_RETURN(auto subject, convert_expr(*n.expr));
          ASSIGN_OR_RETURN(auto list, convert_expr_list(n.list));
          return Expr(Expr::InList{boxed(std::move(subject)), std::move(list), n.negated});
        } else if constexpr (std::is_same_v<T, p::InSubquery>) {
          ASSIGN_OR_RETURN(auto subject, convert_expr(*n.expr));
          ASSIGN_OR_RETURN(auto select, convert_subquery(*n.subquery));
          return Expr(Expr::InSubquery{boxed(std::move(subject)),
                                       Box<SelectStmt>(std::move(select)), n.negated});
        } else if constexpr (std::is_same_v<T, p::Between>) {
          ASSIGN_OR_RETURN(auto subject, convert_expr(*n.expr));
          ASSIGN_OR_RETURN(auto low, convert_expr(*n.low));
          ASSIGN_OR_RETURN(auto high, convert_expr(*n.high));
          return Expr(Expr::Between{boxed(std::move(subject)), boxed(std::move(low)),
                                    boxed(std::move(high)), n.negated});
        } else if constexpr (std::is_same_v<T, p::Like>) {
          return convert_like(n);
        } else if constexpr (std::is_same_v<T, p::Case>) {
          return convert_case(n);
        } else if constexpr (std::is_same_v<T, p::Exists>) {
          ASSIGN_OR_RETURN(auto select, convert_subquery(*n.subquery));
          return Expr(Expr::Exists{Box<SelectStmt>(std::move(select)), n.negated});
        } else if constexpr (std::is_same_v<T, p::Subquery>) {
          ASSIGN_OR_RETURN(auto select, convert_subquery(*n.query));
          return Expr(Expr::ScalarSubquery{Box<SelectStmt>(std::move(select))});
        } else if constexpr (std::is_same_v<T, p::Array>) {
          ASSIGN_OR_RETURN(auto elements, convert_expr_list(n.elems));
          return Expr(Expr::ArrayLiteral{std::move(elements)});
        } else if constexpr (std::is_same_v<T, p::Cast>) {
          return convert_cast(n);
        } else if constexpr (std::is_same_v<T, p::TypedString>) {
          return convert_typed_string(n);
        } else if constexpr (std::is_same_v<T, p::Interval>) {
          return convert_interval(n);
        } else if constexpr (std::is_same_v<T, p::Extract>) {
          return convert_extract(n);
        } else if constexpr (std::is_same_v<T, p::Position>) {
          // INSTR takes its arguments in the reverse of the written order: POSITION('b' IN 'abc')
          // becomes INSTR('abc', 'b').
          ASSIGN_OR_RETURN(auto haystack, convert_expr(*n.haystack));
          ASSIGN_OR_RETURN(auto needle, convert_expr(*n.needle));
          std::vector<Expr> args;
          args.push_back(std::move(haystack));
          args.push_back(std::move(needle));
          return call("INSTR", std::move(args));
        } else if constexpr (std::is_same_v<T, p::Substring>) {
          return convert_substring(n);
        } else if constexpr (std::is_same_v<T, p::Trim>) {
          return convert_trim(n);
        } else if constexpr (std::is_same_v<T, p::CeilFloor>) {
          // A TO field or a scale changes the result; dropping either would answer
          // a different question, so the field is refused and the scale passed on
          // for the function library to accept or refuse by its arity.
          const std::string_view name = n.ceil ? "CEIL" : "FLOOR";
          if (n.to_field) {
            return std::unexpected(SqlError::unsupported(
                fmt::format("{}(... TO {})", name, field_display_name(*n.to_field))));
          }
          ASSIGN_OR_RETURN(auto operand, convert_expr(*n.expr));
          std::vector<Expr> args;
          args.push_back(std::move(operand));
          if (n.scale) {
            ASSIGN_OR_RETURN(auto scale, convert_expr(*n.scale));
            args.push_back(std::move(scale));
          }
          return call(std::string(name), std::move(args));
        } else if constexpr (std::is_same_v<T, p::AtTimeZone>) {
          ASSIGN_OR_RETURN(auto timestamp, convert_expr(*n.timestamp));
          ASSIGN_OR_RETURN(auto zone, convert_expr(*n.zone));
          std::vector<Expr> args;
          args.push_back(std::move(timestamp));
          args.push_back(std::move(zone));
          return call("AT_TIMEZONE", std::move(args));
        } else if constexpr (std::is_same_v<T, p::Collate>) {
          // The collation is checked before the operand, so an unknown collation name is the error
          // reported when both are wrong.
          ASSIGN_OR_RETURN(auto collation, convert_collation(n.collation));
          ASSIGN_OR_RETURN(auto operand, convert_expr(*n.expr));
          return Expr(Expr::Collate{boxed(std::move(operand)), collation});
        } else if constexpr (std::is_same_v<T, p::Quantified>) {
          return convert_quantified(n);
        } else if constexpr (std::is_same_v<T, p::Function>) {
          // CONVERT(x, type) and CONVERT(type, x) of other dialects; the engine has no
          // function of that name.
          if (n.parens && n.name.parts.size() == 1 &&
              ascii_iequals(n.name.parts[0].value, "CONVERT")) {
            return refuse_expression(e);
          }
          return convert_function_call(n);
        } else {
          // Catches each node type without a branch above. A node type newly added to the parser
          // therefore compiles and is refused at run time until it gets its own branch.
          return refuse_expression(e);
        }
      },
      e);
}

}  // namespace

// Finds an operator by comparing its text with that of each enum member. This relies on the
// members being numbered from 0 to kBinaryOperatorCount - 1 without gaps. The match is exact, and
// nullopt means the engine has no such operator.
std::optional<BinaryOperator> map_binary_operator(std::string_view op) {
  // Handled apart from the loop as a second spelling of NotEq.
  if (op == "!=") return BinaryOperator::NotEq;
  for (std::size_t i = 0; i < kBinaryOperatorCount; ++i) {
    auto member = static_cast<BinaryOperator>(i);
    if (binary_operator_text(member) == op) return member;
  }
  return std::nullopt;
}

// The single way into the recursion. Helpers call back here for every child, so stack headroom is
// dealt with at each level of a deeply nested expression and not just once at the top.
SqlResult<Expr> convert_expr(const parser::Expr& expr) {
  return platform::with_stack_headroom([&] { return convert_node(expr); });
}

// Keeps the order of the list and stops at the first element that fails, returning its error and
// no partial list. An empty list gives an empty vector.
SqlResult<std::vector<Expr>> convert_expr_list(const parser::ExprList& list) {
  std::vector<Expr> out;
  out.reserve(list.size());
  for (const auto& e : list) {
    ASSIGN_OR_RETURN(auto converted, convert_expr(e));
    out.push_back(std::move(converted));
  }
  return out;
}

// Maps a written type to an engine type. Array types are refused first, then custom names are
// handled, where only vector passes, and last the built-in names are looked up.
SqlResult<DataType> convert_data_type(const parser::DataType& type) {
  auto refused = [&] { return refuse(fmt::format("data type: {}", parser::render(type))); };
  if (type.array_dims != 0) return refused();
  if (type.custom) {
    if (!is_vector_name(type)) return refused();
    if (type.modifiers.size() != 1) {
      return refuse_parse("VECTOR requires exactly one dimension argument");
    }
    auto dim = read_unsigned(type.modifiers[0]);
    // The dimension is stored in 16 bits, so the limit must be tested before the cast: 65536 would
    // otherwise wrap to 0. Zero is within this range and gets its own message below.
    if (!dim || *dim > 65535) {
      return refuse_parse(
          fmt::format("VECTOR dimension must be a positive integer, got '{}'", type.modifiers[0]));
    }
    if (*dim == 0) return refuse_parse("VECTOR dimension must be >= 1");
    return DataType::vector(static_cast<std::uint16_t>(*dim));
  }
  // Many SQL names share one engine type: SMALLINT and BIGINT are both Integer, CHAR and TEXT both
  // Text. Modifiers are not consulted for these names, so VARCHAR(10) gives the same type as TEXT.
  // Names must match exactly, in upper case.
  static constexpr std::pair<std::string_view, ValueTag> kTypes[] = {
      {"TINYINT", ValueTag::Integer},
      {"SMALLINT", ValueTag::Integer},
      {"INT", ValueTag::Integer},
      {"INTEGER", ValueTag::Integer},
      {"BIGINT", ValueTag::Integer},
      {"INT2", ValueTag::Integer},
      {"INT4", ValueTag::Integer},
      {"INT8", ValueTag::Integer},
      {"FLOAT", ValueTag::Real},
      {"FLOAT4", ValueTag::Real},
      {"FLOAT64", ValueTag::Real},
      {"REAL", ValueTag::Real},
      {"DOUBLE", ValueTag::Real},
      {"DOUBLE PRECISION", ValueTag::Real},
      {"CHAR", ValueTag::Text},
      {"CHARACTER", ValueTag::Text},
      {"VARCHAR", ValueTag::Text},
      {"TEXT", ValueTag::Text},
      {"STRING", ValueTag::Text},
      {"BLOB", ValueTag::Blob},
      {"BYTEA", ValueTag::Blob},
      {"BOOL", ValueTag::Boolean},
      {"BOOLEAN", ValueTag::Boolean},
      {"DATE", ValueTag::Date},
      {"TIME", ValueTag::Time},
      {"TIMESTAMP", ValueTag::Timestamp},
      {"TIMESTAMPTZ", ValueTag::Timestamp},
      {"INTERVAL", ValueTag::Interval},
      {"JSON", ValueTag::Json},
      {"JSONB", ValueTag::Jsonb},
      {"TSVECTOR", ValueTag::TsVector},
      {"TSQUERY", ValueTag::TsQuery},
  };
  for (const auto& [name, tag] : kTypes) {
    if (type.name == name) return DataType::of(tag);
  }
  return refused();
}

// Matching uses the upper-case form, so nocase and NOCASE are equal, while the error message keeps
// the name as the user wrote it.
SqlResult<Collation> convert_collation(const parser::ObjectName& name) {
  std::string written = parser::object_name_text(name);
  std::string folded = upper(written);
  if (folded == "BINARY") return Collation::Binary;
  if (folded == "NOCASE") return Collation::NoCase;
  if (folded == "RTRIM") return Collation::Rtrim;
  return refuse(fmt::format("collation '{}' not supported (BINARY/NOCASE/RTRIM only)", written));
}

// Reduces an interval to one text for parse_interval_literal, adding the unit when it was written
// as a separate keyword. The value must be a literal, because the result is a constant: INTERVAL x
// DAY with a column x is refused.
SqlResult<Expr> convert_interval(const parser::Interval& interval) {
  const parser::Expr* value = &unwrap_nested(*interval.value);
  const auto* literal = std::get_if<parser::Literal>(&value->node);
  if (!literal) {
    return std::unexpected(SqlError::invalid_interval_literal(
        fmt::format("unsupported inner expr: {}", parser::render(*value))));
  }
  // Numbers and strings are both accepted, since only their text is used: INTERVAL 3 DAY and
  // INTERVAL '3' DAY each lead to "3 days".
  if (literal->kind != parser::LiteralKind::Number &&
      literal->kind != parser::LiteralKind::String) {
    return std::unexpected(SqlError::invalid_interval_literal(
        fmt::format("unsupported inner value: {}", parser::render(*literal))));
  }
  std::string text = literal->text;
  if (interval.leading_field) {
    struct Unit {
      std::string_view field;
      std::string_view plural;
    };
    // Shorter than the field list of EXTRACT: a field such as QUARTER is valid there but ends in
    // the leading field error here.
    static constexpr Unit kUnits[] = {
        {"YEAR", "years"}, {"MONTH", "months"},   {"WEEK", "weeks"},    {"DAY", "days"},
        {"HOUR", "hours"}, {"MINUTE", "minutes"}, {"SECOND", "seconds"}};
    const auto& field = *interval.leading_field;
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      // Custom fields never match, even if their name looks like a unit, so unit stays null and
      // they are refused below.
      if (!field.custom && field.keyword == u.field) unit = &u;
    }
    if (unit == nullptr) {
      return std::unexpected(SqlError::invalid_interval_literal(
          fmt::format("unsupported leading field: {}", field_display_name(field))));
    }
    // "INTERVAL '1:30' HOUR" is already a time of day.
    if (!(unit->field == "HOUR" && text.find(':') != std::string::npos)) {
      // The plural is appended whatever the number is, so '1' with DAY becomes "1 days". Without a
      // leading field the text is passed on unchanged and has to name its own units.
      text = fmt::format("{} {}", text, unit->plural);
    }
  }
  ASSIGN_OR_RETURN(auto parsed, parse_interval_literal(text));
  return Expr(Expr::Literal{Value::interval(parsed)});
}

// Entry point for a lone expression given as text. Parser errors are translated by parser_failure,
// and a successful parse goes through the same conversion as expressions inside statements, so the
// same refusals apply.
SqlResult<Expr> parse_expression(std::string_view text) {
  auto parsed = parser::parse_expression_with_fallback(text);
  if (!parsed) return std::unexpected(parser_failure(parsed.error()));
  return convert_expr(*parsed);
}

}  // namespace keldorn::sql
