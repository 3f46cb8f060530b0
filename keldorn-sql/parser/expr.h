// The engine's own expression tree: every expression of a statement, a column default,
// a generated column, a CHECK constraint, a partial-index predicate or a trigger's
// WHEN condition reaches the rest of the engine as an `Expr`; nothing after conversion
// sees the parser's syntax tree (`parser::Expr`, a different type of the same name).
//
// An `Expr` is one of 28 kinds in a fixed order (consumers dispatch on `kind()`); the
// kinds are the nested structs below. Every `Expr` owns what it holds. Copying,
// comparing and destroying step through the platform's stack-headroom facility, so a
// left-deep chain of any length (a OR a OR ...) is walked without overflowing.
//
// Reading, copying, comparing and destroying an `Expr` need only this header. Building
// a node that holds a subquery, or assigning to `node` directly, needs the complete
// `SelectStmt`: include "keldorn-sql/parser/query.h" there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "keldorn-sql/parser/box.h"
#include "keldorn-sql/parser/call_site_memo.h"
#include "keldorn-sql/parser/in_set_values.h"
#include "keldorn-sql/types/binary_operator.h"
#include "keldorn-sql/types/collation.h"
#include "keldorn-sql/types/data_type.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct Expr;
struct OrderByItem;
struct SelectStmt;

enum class UnaryOperator : std::uint8_t { Neg, Not };
std::string_view unary_operator_name(UnaryOperator op);

// ANY and SOME are both Any.
enum class Quantifier : std::uint8_t { Any, All };

enum class WindowFrameUnits : std::uint8_t { Rows, Range, Groups };

struct WindowFrameBound {
  enum class Kind : std::uint8_t {
    UnboundedPreceding,
    Preceding,
    CurrentRow,
    Following,
    UnboundedFollowing,
  };
  Kind kind = Kind::CurrentRow;
  Box<Expr> offset;  // Preceding and Following only
  bool operator==(const WindowFrameBound&) const = default;
};

struct WindowFrame {
  WindowFrameUnits units = WindowFrameUnits::Rows;
  WindowFrameBound start;
  WindowFrameBound end;  // CurrentRow when only the start was written
  bool operator==(const WindowFrame&) const = default;
};

struct WindowSpec {
  std::vector<Expr> partition_by;
  std::vector<OrderByItem> order_by;
  std::optional<WindowFrame> frame;
  bool operator==(const WindowSpec&) const = default;
};

// A bit set of the value families present in an IN set.
using ConversionFamilies = std::uint16_t;

struct Expr {
  enum class Kind : std::uint8_t {
    Literal,
    BoundColumn,
    InputRef,
    Column,
    QualifiedColumn,
    BinaryOp,
    UnaryOp,
    IsNull,
    IsNotNull,
    Function,
    CountStar,
    InSubquery,
    InList,
    Exists,
    ScalarSubquery,
    InSet,
    Between,
    IsDistinctFrom,
    Like,
    Case,
    Coalesce,
    Cast,
    Parameter,
    WindowFunction,
    Collate,
    TypedNullRecord,
    ArrayLiteral,
    Quantified,
  };
  static constexpr std::size_t kKindCount = 28;

  struct Literal {
    Value value;
    bool operator==(const Literal& other) const { return identical(value, other.value); }
  };
  // Later stages only: a column already replaced by its value.
  struct BoundColumn {
    Value value;
    Collation collation = Collation::Binary;
    bool operator==(const BoundColumn& other) const {
      return collation == other.collation && identical(value, other.value);
    }
  };
  // Later stages only: a position in the input row.
  struct InputRef {
    std::size_t index = 0;
    std::optional<Collation> collation;
    bool operator==(const InputRef&) const = default;
  };
  struct Column {
    std::string name;  // ASCII lower case
    bool operator==(const Column&) const = default;
  };
  struct QualifiedColumn {
    std::string table;  // the qualifier's parts joined with "."
    std::string column;
    bool operator==(const QualifiedColumn&) const = default;
  };
  struct BinaryOp {
    Box<Expr> left;
    BinaryOperator op = BinaryOperator::Add;
    Box<Expr> right;
    bool operator==(const BinaryOp&) const = default;
  };
  struct UnaryOp {
    UnaryOperator op = UnaryOperator::Neg;
    Box<Expr> expr;
    bool operator==(const UnaryOp&) const = default;
  };
  struct IsNull {
    Box<Expr> expr;
    bool operator==(const IsNull&) const = default;
  };
  struct IsNotNull {
    Box<Expr> expr;
    bool operator==(const IsNotNull&) const = default;
  };
  struct Function {
    std::string name;  // ASCII upper case
    std::vector<Expr> args;
    bool distinct = false;
    Box<Expr> filter;  // empty without FILTER
    CallSiteMemo memo = {};
    bool operator==(const Function&) const = default;
  };
  struct CountStar {
    bool operator==(const CountStar&) const = default;
  };
  struct InSubquery {
    Box<Expr> expr;
    Box<SelectStmt> subquery;
    bool negated = false;
    bool operator==(const InSubquery&) const = default;
  };
  struct InList {
    Box<Expr> expr;
    std::vector<Expr> list;
    bool negated = false;
    bool operator==(const InList&) const = default;
  };
  struct Exists {
    Box<SelectStmt> subquery;
    bool negated = false;
    bool operator==(const Exists&) const = default;
  };
  struct ScalarSubquery {
    Box<SelectStmt> subquery;
    bool operator==(const ScalarSubquery&) const = default;
  };
  // Later stages only: an IN list of constants prepared for hashing.
  struct InSet {
    Box<Expr> expr;
    Box<InSetValues> values;
    ConversionFamilies families = 0;
    bool has_null = false;
    bool negated = false;
    Collation collation = Collation::Binary;
    bool operator==(const InSet&) const = default;
  };
  struct Between {
    Box<Expr> expr;
    Box<Expr> low;
    Box<Expr> high;
    bool negated = false;
    bool operator==(const Between&) const = default;
  };
  struct IsDistinctFrom {
    Box<Expr> left;
    Box<Expr> right;
    bool negated = false;  // IS NOT DISTINCT FROM
    bool operator==(const IsDistinctFrom&) const = default;
  };
  // LIKE and ILIKE alike: the engine's LIKE ignores the case of ASCII letters.
  struct Like {
    Box<Expr> expr;
    Box<Expr> pattern;
    Box<Expr> escape;  // empty without ESCAPE
    bool negated = false;
    bool operator==(const Like&) const = default;
  };
  struct Case {
    Box<Expr> operand;                              // empty for the searched form
    std::vector<std::pair<Expr, Expr>> conditions;  // (condition, result)
    Box<Expr> else_result;
    bool operator==(const Case&) const = default;
  };
  struct Coalesce {
    std::vector<Expr> args;
    bool operator==(const Coalesce&) const = default;
  };
  struct Cast {
    Box<Expr> expr;
    DataType data_type;
    bool operator==(const Cast&) const = default;
  };
  // A $n placeholder, numbered from 1 as written.
  struct Parameter {
    std::uint64_t index = 1;
    bool operator==(const Parameter&) const = default;
  };
  struct WindowFunction {
    std::string name;  // ASCII upper case
    std::vector<Expr> args;
    Box<WindowSpec> spec;  // always present
    bool operator==(const WindowFunction&) const = default;
  };
  struct Collate {
    Box<Expr> expr;
    Collation collation = Collation::Binary;
    bool operator==(const Collate&) const = default;
  };
  // CAST(NULL AS name): names a row type.
  struct TypedNullRecord {
    std::string name;  // as written
    bool operator==(const TypedNullRecord&) const = default;
  };
  struct ArrayLiteral {
    std::vector<Expr> elements;
    bool operator==(const ArrayLiteral&) const = default;
  };
  // The right side of x op ANY/ALL (...): a subquery or an array-valued expression.
  struct QuantifiedSource {
    std::variant<Box<SelectStmt>, Box<Expr>> node;  // Subquery, Array
    bool is_subquery() const { return node.index() == 0; }
    bool operator==(const QuantifiedSource&) const = default;
  };
  struct Quantified {
    Box<Expr> left;
    BinaryOperator op = BinaryOperator::Eq;
    Quantifier quantifier = Quantifier::Any;
    QuantifiedSource right;
    bool operator==(const Quantified&) const = default;
  };

  using Node =
      std::variant<Literal, BoundColumn, InputRef, Column, QualifiedColumn, BinaryOp, UnaryOp,
                   IsNull, IsNotNull, Function, CountStar, InSubquery, InList, Exists,
                   ScalarSubquery, InSet, Between, IsDistinctFrom, Like, Case, Coalesce, Cast,
                   Parameter, WindowFunction, Collate, TypedNullRecord, ArrayLiteral, Quantified>;

  template <typename T>
  static constexpr bool is_kind = []<typename... Ts>(std::variant<Ts...>*) {
    return (std::is_same_v<T, Ts> || ...);
  }(static_cast<Node*>(nullptr));

  // A NULL literal.
  Expr();
  // From one of the kinds above (defined out of line for each kind, so that holding
  // or building a subquery-free node never needs the complete SelectStmt).
  template <typename T>
  Expr(T kind_node) requires is_kind<T>;

  Expr(const Expr& other);
  Expr(Expr&& other) noexcept;
  Expr& operator=(const Expr& other);
  Expr& operator=(Expr&& other) noexcept;
  ~Expr();

  Kind kind() const { return static_cast<Kind>(node.index()); }

  template <typename T>
  T* get_if() {
    return std::get_if<T>(&node);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&node);
  }

  friend bool operator==(const Expr& a, const Expr& b);

  Node node;
};

// The kind's name, e.g. "QualifiedColumn".
std::string_view expr_kind_name(Expr::Kind kind);

// One ORDER BY item, of a query or of a window specification.
struct OrderByItem {
  Expr expr;
  std::optional<std::string> output_name;     // the select-list alias the item names
  std::optional<std::size_t> output_ordinal;  // 0-based output column of a positional item
  bool descending = false;
  std::optional<bool> nulls_first;  // absent when not written
  bool operator==(const OrderByItem&) const = default;
};

}  // namespace keldorn::sql
