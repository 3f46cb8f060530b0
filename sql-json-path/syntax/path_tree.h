// The compiled SQL/JSON path: its mode, its body (an expression or a predicate) and the
// session zone and date captured when an SQL call compiled it. Nodes are plain values
// that are never changed once the parser returns them. A child is held through a
// shared pointer to a const node so that the parser's memo can offer one parsed
// subtree to several alternatives; a finished tree shares no node. Any thread may read
// a tree; the compiled regular expressions of like_regex are safe to run concurrently.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keldorn-sql/datetime/time_zone.h"
#include "keldorn-sql/json/json_tree.h"

namespace re2 {
class RE2;
}

namespace keldorn::json_path {

template <typename T>
using Box = std::shared_ptr<const T>;

template <typename T>
Box<T> box(T value) {
  return std::make_shared<const T>(std::move(value));
}

struct PathExpr;
struct PathPredicate;

enum class PathMode : std::uint8_t { Lax, Strict };
enum class PathUnaryOp : std::uint8_t { Plus, Minus };
enum class PathBinaryOp : std::uint8_t { Add, Sub, Mul, Div, Mod };
enum class PathCompareOp : std::uint8_t { Eq, NotEq, Lt, Le, Gt, Ge };

struct PathLiteral {
  enum class Kind : std::uint8_t { Null, Bool, Numeric, String, Variable };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // number text, string value or variable name
  // The JSON value of every kind but Variable, made once by the parser (see
  // with_literal_value), so an evaluation refers to it instead of building it.
  std::shared_ptr<const sql::JsonTree> value;
  // A Numeric literal's value where a double holds it exactly (see
  // exact_integer_double), so a comparison does not read its text again.
  std::optional<double> exact_number;
};

// The literal with its JSON value (and exact number) attached.
PathLiteral with_literal_value(PathLiteral literal);

// A plain decimal integer text (an optional '-' and 1 to 15 digits) as a double, which
// holds it exactly; none for any other text.
std::optional<double> exact_integer_double(std::string_view text);

struct ExprOrPredicate {
  std::variant<Box<PathExpr>, Box<PathPredicate>> node;
  bool is_predicate() const { return node.index() == 1; }
  const PathExpr& expr() const { return *std::get<0>(node); }
  const PathPredicate& predicate() const { return *std::get<1>(node); }
};

struct PathPrimary {
  enum class Kind : std::uint8_t { Root, Current, Last, Literal, Paren };
  Kind kind = Kind::Root;
  PathLiteral literal;         // Literal
  Box<ExprOrPredicate> paren;  // Paren
};

struct DescendantLevel {
  bool last = false;
  std::uint32_t depth = 0;
  friend bool operator==(const DescendantLevel&, const DescendantLevel&) = default;
};

struct DescendantLevels {
  enum class Kind : std::uint8_t { All, One, Range };
  Kind kind = Kind::All;
  DescendantLevel first;  // One and Range
  DescendantLevel last;   // Range
};

struct PathSubscript {
  Box<PathExpr> from;
  Box<PathExpr> to;  // null for an index
};

// The accessors in declared order: the nineteen item methods, then the structural ones.
enum class AccessorKind : std::uint8_t {
  Type,
  Size,
  Double,
  Ceiling,
  Floor,
  Abs,
  KeyValue,
  Datetime,
  BigInt,
  Integer,
  Number,
  Decimal,
  String,
  Boolean,
  Date,
  Time,
  TimeTz,
  Timestamp,
  TimestampTz,
  MemberWildcard,
  Descendant,
  ElementWildcard,
  Member,
  Element,
  Filter,
};

struct AccessorOp {
  AccessorKind kind = AccessorKind::Type;
  std::optional<std::string> text;        // Datetime template; Member key
  std::optional<std::int64_t> precision;  // Decimal, Time, TimeTz, Timestamp, TimestampTz
  std::optional<std::int64_t> scale;      // Decimal
  DescendantLevels levels;                // Descendant
  std::vector<PathSubscript> subscripts;  // Element
  Box<PathPredicate> filter;              // Filter
};

struct PathExpr {
  enum class Kind : std::uint8_t { Primary, Accessor, Unary, Binary };
  Kind kind = Kind::Primary;
  PathPrimary primary;  // Primary
  Box<PathExpr> base;   // Accessor (the base), Unary (the operand), Binary (left)
  AccessorOp accessor;  // Accessor
  PathUnaryOp unary = PathUnaryOp::Plus;
  PathBinaryOp binary = PathBinaryOp::Add;
  Box<PathExpr> right;  // Binary
};

// The pattern as written, its flags (each once, in order of first use) and the
// expression compiled from them when the path was parsed.
struct LikeRegexPattern {
  std::string pattern;
  std::string flags;
  std::shared_ptr<const re2::RE2> regex;
};

struct PathPredicate {
  enum class Kind : std::uint8_t {
    Compare,
    Exists,
    And,
    Or,
    Not,
    IsUnknown,
    StartsWith,
    LikeRegex
  };
  Kind kind = Kind::Compare;
  PathCompareOp compare = PathCompareOp::Eq;
  Box<PathExpr> left;              // Compare, Exists, StartsWith, LikeRegex (the operand)
  Box<PathExpr> right;             // Compare
  Box<PathPredicate> inner;        // And, Or (left), Not, IsUnknown
  Box<PathPredicate> inner_right;  // And, Or
  PathLiteral prefix;              // StartsWith: a String or a Variable
  LikeRegexPattern regex;          // LikeRegex
};

// A civil date, the date at which a zone's offset is taken for values without one.
struct PathDate {
  std::int32_t days = 0;  // since 1970-01-01
};

struct JsonPath {
  PathMode mode = PathMode::Lax;
  ExprOrPredicate body;
  std::optional<sql::TimeZoneHandle> zone;
  std::optional<PathDate> statement_date;
};

// True when `.time_tz()` appears anywhere: the one item method that reads the session
// zone in every mode.
bool path_expr_uses_session_zone(const PathExpr& expr);
bool path_predicate_uses_session_zone(const PathPredicate& predicate);
bool json_path_uses_session_zone(const JsonPath& path);

}  // namespace keldorn::json_path
