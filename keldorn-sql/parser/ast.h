// The SQL syntax tree: what the parser builds and the renderer prints.
//
// The tree keeps what conversion needs to tell apart: parentheses (`Nested`), literal
// kinds with their raw text, identifier quoting, data types with modifiers as written,
// options in written order, and the forms the engine refuses, so that each refusal can
// name its construct. It does not keep positions or comments, so two texts that differ
// only in layout, keyword case or synonyms give equal trees; parse(render(t)) == t.
//
// Every node is a plain value: copyable, comparable and movable. Child links that can
// chain without bound go through `Box`, which copies, compares and destroys deep trees
// on fresh stack segments when needed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "keldorn-sql/parser/box.h"
#include "keldorn-sql/parser/token.h"

namespace keldorn::sql::parser {

struct Expr;
struct Query;
struct SetExpr;
struct Statement;

using ExprBox = Box<Expr>;
using ExprList = std::vector<Expr>;

// ---------------------------------------------------------------------------
// Names and types

struct Ident {
  std::string value;  // without quotes, case as written
  char quote = 0;     // 0, '"' or '`'
  bool operator==(const Ident&) const = default;
};

struct ObjectName {
  std::vector<Ident> parts;
  bool operator==(const ObjectName&) const = default;
};

enum class TimeZoneSpec : std::uint8_t { None, With, Without };

// A data type as written. Built-in types carry their canonical upper-case keyword
// spelling in `name` ("INT", "DOUBLE PRECISION", "CHARACTER VARYING"); any other name
// is `custom` (for example vector, or a quoted "VECTOR").
struct DataType {
  std::string name;
  std::optional<ObjectName> custom;
  std::vector<std::string> modifiers;  // the texts inside (...), as written
  TimeZoneSpec time_zone = TimeZoneSpec::None;
  std::uint32_t array_dims = 0;  // INT[] is 1
  bool operator==(const DataType&) const = default;
};

// A date/time field of EXTRACT or INTERVAL: a known keyword (upper case) or a custom
// word as written.
struct DateTimeField {
  std::string keyword;
  std::optional<Ident> custom;
  bool operator==(const DateTimeField&) const = default;
};

// ---------------------------------------------------------------------------
// Expressions

enum class LiteralKind : std::uint8_t {
  Number,
  String,
  DollarString,
  EscapeString,
  NationalString,
  HexString,
  BitString,
  UnicodeString,
  Boolean,
  Null,
};

struct Literal {
  LiteralKind kind = LiteralKind::Null;
  std::string text;  // number text; string content or raw body; "TRUE"/"FALSE"; "NULL"
  std::string tag;   // dollar-quote tag
  bool operator==(const Literal&) const = default;
};

struct Identifier {
  Ident ident;
  bool operator==(const Identifier&) const = default;
};

struct CompoundIdentifier {
  std::vector<Ident> parts;
  bool operator==(const CompoundIdentifier&) const = default;
};

struct Placeholder {
  std::string text;  // with the leading $
  bool operator==(const Placeholder&) const = default;
};

struct Nested {
  ExprBox expr;
  bool operator==(const Nested&) const = default;
};

// Prefix operators: "-", "+", "NOT", "~", "|/", "||/", "@", "!", "!!", "@-@", "@@", "#",
// "?-", "?|", and PRIOR inside CONNECT BY; the one postfix operator is "!" (5 !).
struct UnaryOp {
  std::string op;
  ExprBox expr;
  bool postfix = false;
  bool operator==(const UnaryOp&) const = default;
};

// Infix operators by their text: symbols as written ("=", "<>", "->>", "<#>",
// "@?_tz"), keywords in upper case ("AND", "OR", "XOR", "DIV").
struct BinaryOp {
  ExprBox left;
  std::string op;
  ExprBox right;
  bool operator==(const BinaryOp&) const = default;
};

enum class IsKind : std::uint8_t { Null, True, False, Unknown };

// expr IS [NOT] NULL|TRUE|FALSE|UNKNOWN; NOTNULL and ISNULL are the NULL forms.
struct IsTest {
  ExprBox expr;
  IsKind kind = IsKind::Null;
  bool negated = false;
  bool operator==(const IsTest&) const = default;
};

struct IsDistinctFrom {
  ExprBox left;
  ExprBox right;
  bool negated = false;  // IS NOT DISTINCT FROM
  bool operator==(const IsDistinctFrom&) const = default;
};

struct InList {
  ExprBox expr;
  ExprList list;
  bool negated = false;
  bool unnest = false;  // x IN UNNEST(array): `list` holds the one array expression
  bool operator==(const InList&) const = default;
};

struct InSubquery {
  ExprBox expr;
  Box<Query> subquery;
  bool negated = false;
  bool operator==(const InSubquery&) const = default;
};

struct Between {
  ExprBox expr;
  ExprBox low;
  ExprBox high;
  bool negated = false;
  bool operator==(const Between&) const = default;
};

enum class LikeKind : std::uint8_t { Like, ILike, SimilarTo };

struct Like {
  ExprBox expr;
  LikeKind kind = LikeKind::Like;
  bool negated = false;
  ExprBox pattern;
  ExprBox escape;  // empty without ESCAPE
  bool operator==(const Like&) const = default;
};

struct CaseWhen {
  ExprBox condition;
  ExprBox result;
  bool operator==(const CaseWhen&) const = default;
};

struct Case {
  ExprBox operand;  // empty for the searched form
  std::vector<CaseWhen> whens;
  ExprBox else_result;
  bool operator==(const Case&) const = default;
};

struct Exists {
  Box<Query> subquery;
  bool negated = false;
  bool operator==(const Exists&) const = default;
};

// (query) used as a value.
struct Subquery {
  Box<Query> query;
  bool operator==(const Subquery&) const = default;
};

// ARRAY[...] (named) or a bare [...].
struct Array {
  ExprList elems;
  bool named = false;
  bool operator==(const Array&) const = default;
};

// (a, b, ...): parsed so that conversion can refuse it, and for tuple assignments.
struct Tuple {
  ExprList elems;
  bool operator==(const Tuple&) const = default;
};

enum class CastKind : std::uint8_t { Cast, DoubleColon, TryCast, SafeCast };

struct Cast {
  ExprBox expr;
  DataType type;
  CastKind kind = CastKind::Cast;
  bool operator==(const Cast&) const = default;
};

// DATE '...', TIMESTAMP WITH TIME ZONE '...', JSON '...' and the like.
struct TypedString {
  DataType type;
  Literal value;
  bool operator==(const TypedString&) const = default;
};

// INTERVAL value [leading [(p)] [TO last [(p)]]].
struct Interval {
  ExprBox value;
  std::optional<DateTimeField> leading_field;
  std::optional<std::string> leading_precision;
  std::optional<DateTimeField> last_field;
  std::optional<std::string> fractional_precision;
  bool operator==(const Interval&) const = default;
};

struct Extract {
  DateTimeField field;
  ExprBox expr;
  bool operator==(const Extract&) const = default;
};

// POSITION(needle IN haystack).
struct Position {
  ExprBox needle;
  ExprBox haystack;
  bool operator==(const Position&) const = default;
};

// SUBSTRING(x [FROM s] [FOR n]) or, with `comma_form`, SUBSTRING(x, s [, n]).
struct Substring {
  ExprBox expr;
  ExprBox from;
  ExprBox length;
  bool comma_form = false;
  bool operator==(const Substring&) const = default;
};

enum class TrimWhere : std::uint8_t { None, Both, Leading, Trailing };

// TRIM([where] [what] FROM expr), or TRIM(expr, c, ...) with `characters`.
struct Trim {
  TrimWhere where = TrimWhere::None;
  ExprBox what;
  ExprBox expr;
  ExprList characters;
  bool operator==(const Trim&) const = default;
};

// CEIL(x) / FLOOR(x), optionally CEIL(x TO field) or CEIL(x, scale).
struct CeilFloor {
  bool ceil = true;
  ExprBox expr;
  std::optional<DateTimeField> to_field;
  ExprBox scale;
  bool operator==(const CeilFloor&) const = default;
};

struct AtTimeZone {
  ExprBox timestamp;
  ExprBox zone;
  bool operator==(const AtTimeZone&) const = default;
};

struct Collate {
  ExprBox expr;
  ObjectName collation;
  bool operator==(const Collate&) const = default;
};

enum class Quantifier : std::uint8_t { Any, Some, All };

// left op ANY|SOME|ALL (right); right is a Subquery node for the query form.
struct Quantified {
  ExprBox left;
  std::string op;
  Quantifier quantifier = Quantifier::Any;
  ExprBox right;
  bool operator==(const Quantified&) const = default;
};

// expr[index] or expr[lower:upper].
struct Subscript {
  ExprBox expr;
  ExprBox index;  // the lower bound of a slice
  bool slice = false;
  ExprBox upper;
  bool operator==(const Subscript&) const = default;
};

// (expr).field
struct FieldAccess {
  ExprBox expr;
  Ident field;
  bool operator==(const FieldAccess&) const = default;
};

struct OrderByExpr {
  ExprBox expr;
  std::optional<bool> asc;          // ASC true, DESC false
  std::optional<bool> nulls_first;  // NULLS FIRST true, NULLS LAST false
  bool with_fill = false;           // WITH FILL [FROM ..] [TO ..] [STEP ..]
  bool operator==(const OrderByExpr&) const = default;
};

enum class FrameUnits : std::uint8_t { Rows, Range, Groups };
enum class FrameBoundKind : std::uint8_t { CurrentRow, Preceding, Following };

struct WindowFrameBound {
  FrameBoundKind kind = FrameBoundKind::CurrentRow;
  ExprBox offset;  // empty for UNBOUNDED
  bool operator==(const WindowFrameBound&) const = default;
};

struct WindowFrame {
  FrameUnits units = FrameUnits::Rows;
  WindowFrameBound start;
  std::optional<WindowFrameBound> end;  // BETWEEN start AND end
  bool operator==(const WindowFrame&) const = default;
};

struct WindowSpec {
  std::optional<Ident> base_window;
  ExprList partition_by;
  std::vector<OrderByExpr> order_by;
  std::optional<WindowFrame> frame;
  bool operator==(const WindowSpec&) const = default;
};

struct NamedWindowRef {
  Ident name;
  bool operator==(const NamedWindowRef&) const = default;
};

using WindowType = std::variant<WindowSpec, NamedWindowRef>;

struct Wildcard {
  bool operator==(const Wildcard&) const = default;
};

struct QualifiedWildcard {
  ObjectName qualifier;
  bool operator==(const QualifiedWildcard&) const = default;
};

// One argument of a call: positional or named (name => value); the value may be
// * or t.* instead of an expression.
struct FunctionArg {
  std::optional<Ident> name;
  std::variant<ExprBox, Wildcard, QualifiedWildcard> value;
  bool operator==(const FunctionArg&) const = default;
};

enum class DuplicateTreatment : std::uint8_t { None, Distinct, All };
enum class NullTreatment : std::uint8_t { None, Respect, Ignore };

struct Function {
  ObjectName name;
  bool parens = true;  // false for CURRENT_TIMESTAMP and the like
  DuplicateTreatment duplicates = DuplicateTreatment::None;
  std::vector<FunctionArg> args;
  Box<Query> subquery_arg;                                   // f(SELECT ...)
  NullTreatment inner_null_treatment = NullTreatment::None;  // f(x IGNORE NULLS)
  std::vector<OrderByExpr> inner_order_by;                   // f(x ORDER BY y)
  ExprBox inner_limit;                                       // f(x LIMIT n)
  std::vector<OrderByExpr> within_group;
  ExprBox filter;
  NullTreatment null_treatment = NullTreatment::None;  // after the parentheses
  std::optional<WindowType> over;
  bool parametric = false;  // f(a)(b)
  // The first argument clause of other dialects, in the order written after the
  // arguments: ON OVERFLOW, HAVING MIN/MAX, SEPARATOR, a JSON NULL clause, RETURNING.
  std::optional<std::string> foreign_arg_clause;
  bool operator==(const Function&) const = default;
};

// A form of another dialect that conversion refuses whole, naming it by its rendering.
// The tree keeps its operands and words so that the rendering reads back as the same
// tree; nothing evaluates it.
struct ForeignExpr {
  enum class Kind : std::uint8_t {
    IsNormalized,      // operands[0] IS [NOT] [word] NORMALIZED
    Regexp,            // operands[0] [NOT] REGEXP operands[1]
    RLike,             // operands[0] [NOT] RLIKE operands[1]
    MemberOf,          // operands[0] [NOT] MEMBER OF (operands[1])
    Overlay,           // OVERLAY(o0 PLACING o1 FROM o2 [FOR o3])
    MatchAgainst,      // MATCH (operands but the last) AGAINST (the last [word])
    JsonAccess,        // operands[0]:operands[1], the colon path of the generic dialect
    Struct,            // STRUCT(operands[i] [AS names[i]], ...)
    Dictionary,        // {operands[0]: operands[1], ...}; with `word` MAP, MAP {...}
    NamedArgument,     // names[0] => operands[0], outside a call's argument list
    IntroducedString,  // word operands[0]: a character set before a string (_utf8'x')
    Wildcard,          // * or names.* (in `names`) as an operand
    OuterJoin,         // operands[0](+)
    ConvertUsing,      // CONVERT(operands[0] USING word)
    Cube,              // CUBE (operands), in GROUP BY
    Rollup,            // ROLLUP (operands), in GROUP BY
    GroupingSets,      // GROUPING SETS (operands), in GROUP BY
  };
  Kind kind = Kind::IsNormalized;
  bool negated = false;
  ExprList operands;
  std::vector<std::optional<Ident>> names;
  std::string word;
  bool operator==(const ForeignExpr&) const = default;
};

// The large forms are held boxed so that the common small nodes (names, literals,
// operators) do not pay their size: every node of a tree is as large as the largest
// alternative. Visit a node with `visit_node`, which hands the boxed forms over unboxed,
// and build one with `make_expr`.
struct Expr {
  std::variant<Identifier, CompoundIdentifier, Literal, Placeholder, Nested, UnaryOp, BinaryOp,
               IsTest, IsDistinctFrom, InList, InSubquery, Between, Like, Case, Exists, Subquery,
               Array, Tuple, Box<Cast>, Box<TypedString>, Box<Interval>, Box<Extract>, Position,
               Substring, Trim, Box<CeilFloor>, AtTimeZone, Collate, Quantified, Subscript,
               FieldAccess, Box<Function>, Box<ForeignExpr>>
      node;
  bool operator==(const Expr&) const = default;
};

template <typename T>
inline constexpr bool is_boxed_expr_node =
    std::is_same_v<T, Cast> || std::is_same_v<T, TypedString> || std::is_same_v<T, Interval> ||
    std::is_same_v<T, Extract> || std::is_same_v<T, CeilFloor> || std::is_same_v<T, Function> ||
    std::is_same_v<T, ForeignExpr>;

template <typename T>
Expr make_expr(T node) {
  if constexpr (is_boxed_expr_node<T>) {
    return Expr{Box<T>(std::move(node))};
  } else {
    return Expr{std::move(node)};
  }
}

namespace detail {
template <typename T>
const T& unboxed(const T& n) {
  return n;
}
template <typename T>
const T& unboxed(const Box<T>& n) {
  return *n;
}
}  // namespace detail

// std::visit over the node, with each boxed form passed as the node it holds.
template <typename F>
decltype(auto) visit_node(F&& f, const Expr& e) {
  return std::visit([&](const auto& n) -> decltype(auto) { return f(detail::unboxed(n)); }, e.node);
}

// The node as `T` when it holds one (boxed or not), else null.
template <typename T>
const T* node_if(const Expr& e) {
  if constexpr (is_boxed_expr_node<T>) {
    const auto* boxed = std::get_if<Box<T>>(&e.node);
    return boxed ? boxed->get() : nullptr;
  } else {
    return std::get_if<T>(&e.node);
  }
}

// ---------------------------------------------------------------------------
// Queries

struct WildcardOptions {
  std::optional<std::string> ilike;
  std::optional<std::vector<Ident>> exclude;
  std::optional<std::vector<Ident>> except;
  struct Replace {
    ExprBox expr;
    Ident column;
    bool operator==(const Replace&) const = default;
  };
  std::optional<std::vector<Replace>> replace;
  struct Rename {
    Ident from;
    Ident to;
    bool operator==(const Rename&) const = default;
  };
  std::optional<std::vector<Rename>> rename;
  bool operator==(const WildcardOptions&) const = default;
};

struct SelectItem {
  enum class Kind : std::uint8_t { Expr, Wildcard, QualifiedWildcard };
  Kind kind = Kind::Expr;
  ExprBox expr;                // Kind::Expr
  std::optional<Ident> alias;  // Kind::Expr
  ObjectName qualifier;        // Kind::QualifiedWildcard
  WildcardOptions options;     // the wildcard kinds
  bool operator==(const SelectItem&) const = default;
};

struct TableAlias {
  Ident name;
  std::vector<Ident> columns;
  bool operator==(const TableAlias&) const = default;
};

struct TableWithJoins;

// TABLESAMPLE method (args) [REPEATABLE (seed)].
struct TableSample {
  Ident method;
  ExprList args;
  ExprBox repeatable;
  bool operator==(const TableSample&) const = default;
};

struct TableFactorTable {
  ObjectName name;
  std::optional<std::vector<FunctionArg>> args;  // a table function
  bool with_ordinality = false;
  std::optional<TableAlias> alias;
  std::optional<ExprList> hints;  // WITH (NOLOCK, ...) after the alias
  // Clauses of other dialects, kept only to be refused.
  bool version = false;        // FOR SYSTEM_TIME AS OF ..., FOR TIMESTAMP AS OF ... and the like
  bool partitions = false;     // PARTITION (p0, ...) after the name
  bool json_path = false;      // t[0].a: a path into the table's rows
  bool args_settings = false;  // f(a, SETTINGS name = value): the arguments' last part
  bool index_hints = false;    // USE / FORCE / IGNORE INDEX (...) after the alias
  std::optional<TableSample> sample;
  bool operator==(const TableFactorTable&) const = default;
};

struct TableFactorDerived {
  bool lateral = false;
  Box<Query> subquery;
  std::optional<TableAlias> alias;
  std::optional<TableSample> sample;
  bool operator==(const TableFactorDerived&) const = default;
};

enum class JsonTableOnKind : std::uint8_t { Null, Error, Default };

struct JsonTableOn {
  JsonTableOnKind kind = JsonTableOnKind::Null;
  Literal default_value;
  bool operator==(const JsonTableOn&) const = default;
};

struct JsonTableColumn {
  enum class Kind : std::uint8_t { Named, ForOrdinality, Nested };
  Kind kind = Kind::Named;
  Ident name;                            // Named, ForOrdinality
  DataType type;                         // Named
  bool exists = false;                   // Named: EXISTS PATH
  Literal path;                          // Named, Nested
  std::optional<JsonTableOn> on_empty;   // Named
  std::optional<JsonTableOn> on_error;   // Named
  std::vector<JsonTableColumn> columns;  // Nested
  bool nested_path_keyword = true;       // Nested: NESTED PATH vs NESTED
  bool operator==(const JsonTableColumn&) const = default;
};

struct TableFactorJsonTable {
  ExprBox json_expr;
  Literal json_path;
  std::vector<JsonTableColumn> columns;
  std::optional<TableAlias> alias;
  bool operator==(const TableFactorJsonTable&) const = default;
};

struct TableFactorUnnest {
  ExprList array_exprs;
  bool with_ordinality = false;
  std::optional<TableAlias> alias;
  bool operator==(const TableFactorUnnest&) const = default;
};

struct TableFactorNestedJoin {
  Box<TableWithJoins> table;
  std::optional<TableAlias> alias;
  bool operator==(const TableFactorNestedJoin&) const = default;
};

using TableFactor = std::variant<TableFactorTable, TableFactorDerived, TableFactorJsonTable,
                                 TableFactorUnnest, TableFactorNestedJoin>;

enum class JoinOperator : std::uint8_t {
  Inner,
  LeftOuter,
  RightOuter,
  FullOuter,
  Cross,
  LeftSemi,
  RightSemi,
  LeftAnti,
  RightAnti,
  CrossApply,
  OuterApply,
};

struct JoinConstraint {
  enum class Kind : std::uint8_t { None, On, Using, Natural };
  Kind kind = Kind::None;
  ExprBox on;
  std::vector<Ident> using_columns;
  bool operator==(const JoinConstraint&) const = default;
};

struct Join {
  TableFactor relation;
  JoinOperator op = JoinOperator::Inner;
  JoinConstraint constraint;
  bool operator==(const Join&) const = default;
};

struct TableWithJoins {
  TableFactor relation;
  std::vector<Join> joins;
  bool operator==(const TableWithJoins&) const = default;
};

struct NamedWindow {
  Ident name;
  WindowSpec spec;
  bool operator==(const NamedWindow&) const = default;
};

enum class DistinctKind : std::uint8_t { None, Distinct, On };

// TOP n [PERCENT] [WITH TIES] of a SELECT.
struct Top {
  ExprBox quantity;
  bool percent = false;
  bool with_ties = false;
  bool operator==(const Top&) const = default;
};

// SELECT ... INTO [TEMPORARY | UNLOGGED] [TABLE] name.
struct SelectInto {
  bool temporary = false;
  bool unlogged = false;
  bool table = false;
  ObjectName name;
  bool operator==(const SelectInto&) const = default;
};

struct Select {
  std::optional<std::string> optimizer_hint;  // the body of /*+ ... */ after SELECT
  DistinctKind distinct = DistinctKind::None;
  ExprList distinct_on;
  std::optional<Top> top;
  std::vector<SelectItem> projection;
  std::optional<SelectInto> into;
  std::vector<TableWithJoins> from;
  ExprBox selection;
  bool group_by_all = false;
  ExprList group_by;
  ExprBox having;
  std::vector<NamedWindow> windows;
  ExprBox qualify;
  // Clauses of other dialects, kept only to be refused: the refusal text of each one
  // present (SELECT modifiers, SELECT EXCLUDE, value table mode, FROM without SELECT,
  // LATERAL VIEW, PREWHERE, CONNECT BY, CLUSTER BY, DISTRIBUTE BY, SORT BY, GROUP BY
  // modifiers).
  bool modifiers = false;
  bool exclude = false;           // a, b EXCLUDE (b): after the whole select list
  bool value_table_mode = false;  // SELECT AS VALUE / AS STRUCT
  bool from_first = false;        // FROM t [SELECT ...]: `projection` empty without SELECT
  bool lateral_view = false;
  bool prewhere = false;
  bool connect_by = false;
  bool cluster_by = false;
  bool distribute_by = false;
  bool sort_by = false;
  bool group_by_modifiers = false;
  bool operator==(const Select&) const = default;
};

enum class SetOperator : std::uint8_t { Union, Intersect, Except };
enum class SetQuantifier : std::uint8_t { None, All, Distinct };

struct SetOperation {
  Box<SetExpr> left;
  SetOperator op = SetOperator::Union;
  SetQuantifier quantifier = SetQuantifier::None;
  bool by_name = false;  // [ALL | DISTINCT] BY NAME
  Box<SetExpr> right;
  bool operator==(const SetOperation&) const = default;
};

struct Values {
  std::vector<ExprList> rows;
  bool operator==(const Values&) const = default;
};

// A data-modifying statement used as a query body (WITH ... INSERT/UPDATE/DELETE, or
// the body of a CTE).
struct StatementBody {
  Box<Statement> statement;
  bool operator==(const StatementBody&) const = default;
};

struct TableRef {
  ObjectName name;
  bool operator==(const TableRef&) const = default;
};

struct SetExpr {
  std::variant<Select, Box<Query>, SetOperation, Values, StatementBody, TableRef> node;
  bool operator==(const SetExpr&) const = default;
};

struct Cte {
  Ident name;
  std::vector<Ident> columns;
  std::optional<bool> materialized;  // MATERIALIZED true, NOT MATERIALIZED false
  Box<Query> query;
  bool operator==(const Cte&) const = default;
};

struct With {
  bool recursive = false;
  std::vector<Cte> ctes;
  bool operator==(const With&) const = default;
};

struct Fetch {
  bool first = true;  // FIRST or NEXT
  ExprBox quantity;
  bool percent = false;
  bool with_ties = false;
  bool operator==(const Fetch&) const = default;
};

enum class LockStrength : std::uint8_t { Update, NoKeyUpdate, Share, KeyShare };
enum class LockWait : std::uint8_t { Wait, Nowait, SkipLocked };

struct LockClause {
  LockStrength strength = LockStrength::Update;
  std::vector<ObjectName> of;
  LockWait wait = LockWait::Wait;
  bool operator==(const LockClause&) const = default;
};

struct Query {
  std::optional<With> with;
  Box<SetExpr> body;
  std::vector<OrderByExpr> order_by;
  ExprBox limit;
  ExprBox offset;
  bool limit_comma = false;  // LIMIT offset, limit
  std::optional<Fetch> fetch;
  std::vector<LockClause> locks;
  // Clauses of other dialects, kept only to be refused.
  bool order_by_all = false;    // ORDER BY ALL
  bool interpolate = false;     // ORDER BY ... INTERPOLATE (...)
  bool limit_by = false;        // LIMIT n BY expressions
  bool settings = false;        // SETTINGS name = value, ...
  bool format = false;          // FORMAT name
  bool for_clause = false;      // FOR XML ..., FOR JSON ..., FOR BROWSE
  bool pipes = false;           // |> WHERE ..., |> SELECT ...
  bool order_siblings = false;  // ORDER SIBLINGS BY: `order_by` holds its items
  bool operator==(const Query&) const = default;
};

// ---------------------------------------------------------------------------
// Statements

struct Assignment {
  std::vector<ObjectName> targets;  // one name, or a parenthesised tuple
  bool tuple = false;
  Expr value;
  bool operator==(const Assignment&) const = default;
};

struct OnConflict {
  enum class Target : std::uint8_t { None, Columns, OnConstraint };
  Target target = Target::None;
  std::vector<Ident> columns;
  ObjectName constraint;
  bool do_update = false;  // else DO NOTHING
  std::vector<Assignment> assignments;
  ExprBox selection;
  bool operator==(const OnConflict&) const = default;
};

// The OR <policy> of INSERT OR ... and UPDATE OR ....
enum class ConflictPolicy : std::uint8_t { Replace, Abort, Fail, Ignore, Rollback };

struct InsertStmt {
  std::optional<std::string> optimizer_hint;
  std::optional<ConflictPolicy> or_policy;
  bool ignore = false;  // INSERT IGNORE
  // Forms of other dialects, kept only to be refused.
  bool overwrite = false;        // INSERT OVERWRITE
  bool replace_into = false;     // REPLACE INTO
  bool priority = false;         // LOW_PRIORITY, DELAYED, HIGH_PRIORITY
  bool table_function = false;   // INSERT INTO FUNCTION f(...)
  bool partition = false;        // PARTITION (...) after the table
  bool set_assignments = false;  // INSERT INTO t SET col = value
  bool proposed_alias = false;   // VALUES (...) AS new
  bool settings = false;         // SETTINGS name = value, ...
  bool format = false;           // FORMAT name
  ObjectName table;
  bool table_keyword = false;  // INSERT INTO TABLE t
  std::optional<Ident> alias;
  std::vector<Ident> columns;
  Box<Query> source;  // empty for DEFAULT VALUES
  std::optional<OnConflict> on_conflict;
  std::optional<std::vector<Assignment>> on_duplicate_key_update;
  std::optional<std::vector<SelectItem>> returning;
  bool operator==(const InsertStmt&) const = default;
};

struct UpdateStmt {
  std::optional<std::string> optimizer_hint;
  std::optional<ConflictPolicy> or_policy;
  TableWithJoins table;
  std::vector<Assignment> assignments;
  std::optional<std::vector<TableWithJoins>> from;
  ExprBox selection;
  std::optional<std::vector<SelectItem>> returning;
  ExprBox limit;
  bool operator==(const UpdateStmt&) const = default;
};

struct DeleteStmt {
  std::optional<std::string> optimizer_hint;
  std::vector<ObjectName> targets;  // DELETE t1, t2 FROM ...
  bool from_keyword = true;
  std::vector<TableWithJoins> from;
  std::optional<std::vector<TableWithJoins>> using_;
  ExprBox selection;
  std::optional<std::vector<SelectItem>> returning;
  std::vector<OrderByExpr> order_by;
  ExprBox limit;
  bool operator==(const DeleteStmt&) const = default;
};

enum class ReferentialAction : std::uint8_t { NoAction, Restrict, Cascade, SetNull, SetDefault };

struct ConstraintCharacteristics {
  std::optional<bool> deferrable;          // DEFERRABLE / NOT DEFERRABLE
  std::optional<bool> initially_deferred;  // INITIALLY DEFERRED / IMMEDIATE
  bool operator==(const ConstraintCharacteristics&) const = default;
};

struct ForeignKeyRef {
  ObjectName foreign_table;
  std::vector<Ident> referred_columns;
  std::optional<ReferentialAction> on_delete;
  std::optional<ReferentialAction> on_update;
  ConstraintCharacteristics characteristics;
  bool operator==(const ForeignKeyRef&) const = default;
};

enum class GeneratedAs : std::uint8_t { Always, ByDefault, ExpressionOnly };
enum class GeneratedStorage : std::uint8_t { None, Stored, Virtual };

struct ColumnOption {
  enum class Kind : std::uint8_t {
    Null,
    NotNull,
    Default,
    PrimaryKey,
    Unique,
    References,
    Check,
    Collate,
    Generated,
  };
  Kind kind = Kind::Null;
  std::optional<Ident> constraint_name;  // CONSTRAINT name before the option
  ExprBox expr;                          // Default, Check, Generated (empty for identity)
  std::optional<bool> nulls_distinct;    // Unique: NULLS [NOT] DISTINCT
  ForeignKeyRef references;              // References
  ObjectName collation;                  // Collate
  GeneratedAs generated_as = GeneratedAs::Always;
  GeneratedStorage storage = GeneratedStorage::None;
  bool identity = false;  // GENERATED ... AS IDENTITY
  bool operator==(const ColumnOption&) const = default;
};

struct ColumnDef {
  Ident name;
  DataType type;
  std::vector<ColumnOption> options;
  bool operator==(const ColumnDef&) const = default;
};

// A key of CREATE INDEX or of a UNIQUE / PRIMARY KEY table constraint.
struct IndexColumn {
  Expr expr;
  std::optional<ObjectName> opclass;
  std::optional<bool> asc;
  std::optional<bool> nulls_first;
  bool operator==(const IndexColumn&) const = default;
};

struct TableConstraint {
  enum class Kind : std::uint8_t { Unique, PrimaryKey, ForeignKey, Check };
  Kind kind = Kind::Unique;
  std::optional<Ident> name;
  std::vector<IndexColumn> columns;           // Unique, PrimaryKey
  std::optional<bool> nulls_distinct;         // Unique
  std::vector<Ident> fk_columns;              // ForeignKey
  ForeignKeyRef references;                   // ForeignKey
  ExprBox check;                              // Check
  ConstraintCharacteristics characteristics;  // Unique, PrimaryKey
  bool operator==(const TableConstraint&) const = default;
};

struct CreateTableStmt {
  bool or_replace = false;
  bool temporary = false;
  bool if_not_exists = false;
  ObjectName name;
  std::vector<ColumnDef> columns;
  std::vector<TableConstraint> constraints;
  bool strict = false;
  bool without_rowid = false;
  Box<Query> as_query;
  bool operator==(const CreateTableStmt&) const = default;
};

struct CreateIndexStmt {
  bool unique = false;
  bool concurrently = false;
  bool if_not_exists = false;
  std::optional<ObjectName> name;
  ObjectName table;
  bool only = false;
  std::optional<Ident> method;  // USING method
  std::vector<IndexColumn> columns;
  std::vector<Ident> include;
  std::optional<bool> nulls_distinct;
  ExprList with;
  ExprBox predicate;
  bool operator==(const CreateIndexStmt&) const = default;
};

struct AlterTableOperation {
  enum class Kind : std::uint8_t {
    AddColumn,
    DropColumn,
    RenameColumn,
    RenameTable,
    EnableTrigger,
    DisableTrigger,
    AddConstraint,
    DropConstraint,
    RenameConstraint,
    AlterColumnSetNotNull,
    AlterColumnDropNotNull,
    AlterColumnSetDefault,
    AlterColumnDropDefault,
    AlterColumnType,
  };
  Kind kind = Kind::AddColumn;
  bool column_keyword = false;
  bool if_exists = false;       // DropColumn, DropConstraint
  bool if_not_exists = false;   // AddColumn
  ColumnDef column;             // AddColumn
  std::vector<Ident> names;     // DropColumn (one or more), Rename*: {old, new}, triggers,
                                // DropConstraint, AlterColumn*: the column
  ObjectName new_table_name;    // RenameTable
  TableConstraint constraint;   // AddConstraint
  std::optional<bool> cascade;  // DROP ... CASCADE true / RESTRICT false
  ExprBox expr;                 // AlterColumnSetDefault, AlterColumnType USING
  DataType type;                // AlterColumnType
  bool operator==(const AlterTableOperation&) const = default;
};

struct AlterTableStmt {
  bool if_exists = false;
  bool only = false;
  ObjectName name;
  std::vector<AlterTableOperation> operations;
  bool operator==(const AlterTableStmt&) const = default;
};

enum class TriggerTiming : std::uint8_t { None, Before, After, InsteadOf };
enum class TriggerEventKind : std::uint8_t { Insert, Update, Delete, Truncate };

struct TriggerEvent {
  TriggerEventKind kind = TriggerEventKind::Insert;
  std::vector<Ident> columns;  // UPDATE OF
  bool operator==(const TriggerEvent&) const = default;
};

struct TriggerReferencing {
  bool is_new = true;  // NEW TABLE or OLD TABLE
  ObjectName name;
  bool operator==(const TriggerReferencing&) const = default;
};

enum class TriggerFor : std::uint8_t { None, Row, Statement };

struct CreateTriggerStmt {
  bool or_replace = false;
  bool if_not_exists = false;
  ObjectName name;
  TriggerTiming timing = TriggerTiming::None;
  std::vector<TriggerEvent> events;
  ObjectName table;
  std::vector<TriggerReferencing> referencing;
  TriggerFor for_each = TriggerFor::None;
  bool each_keyword = false;
  ExprBox when;
  std::optional<std::vector<Statement>> body;  // BEGIN ... END, or the statement after the header
  bool begin_end = false;                      // the body was written as BEGIN ... END
  Box<Function> execute;                       // EXECUTE FUNCTION|PROCEDURE f(...); empty without
  bool execute_procedure = false;
  bool operator==(const CreateTriggerStmt&) const = default;
};

struct CreateViewStmt {
  bool or_replace = false;
  bool materialized = false;
  bool temporary = false;
  bool if_not_exists = false;
  ObjectName name;
  std::vector<Ident> columns;
  Box<Query> query;
  std::optional<bool> with_data;  // WITH DATA true, WITH NO DATA false
  bool operator==(const CreateViewStmt&) const = default;
};

enum class ObjectType : std::uint8_t {
  Table,
  View,
  MaterializedView,
  Index,
  Schema,
  Sequence,
  Type,
  Database,
  Role,
  User,
  Extension,
  Domain,
  Function,
};

struct DropStmt {
  ObjectType object_type = ObjectType::Table;
  bool concurrently = false;
  bool if_exists = false;
  std::vector<ObjectName> names;
  std::optional<bool> cascade;  // CASCADE true, RESTRICT false
  bool operator==(const DropStmt&) const = default;
};

struct DropTriggerStmt {
  bool if_exists = false;
  ObjectName name;
  std::optional<ObjectName> table;
  std::optional<bool> cascade;
  bool operator==(const DropTriggerStmt&) const = default;
};

struct TruncateStmt {
  bool table_keyword = false;
  bool only = false;
  bool if_exists = false;
  std::vector<ObjectName> tables;
  std::optional<bool> restart_identity;  // RESTART IDENTITY true, CONTINUE IDENTITY false
  std::optional<bool> cascade;
  bool partition = false;   // PARTITION (...)
  bool on_cluster = false;  // ON CLUSTER name
  bool operator==(const TruncateStmt&) const = default;
};

enum class TransactionModeKind : std::uint8_t {
  ReadOnly,
  ReadWrite,
  ReadUncommitted,
  ReadCommitted,
  RepeatableRead,
  Serializable,
  Deferrable,
  NotDeferrable,
};

enum class TransactionModifier : std::uint8_t { None, Deferred, Immediate, Exclusive };

struct StartTransactionStmt {
  bool begin = true;  // BEGIN, else START TRANSACTION
  TransactionModifier modifier = TransactionModifier::None;
  std::vector<TransactionModeKind> modes;
  bool operator==(const StartTransactionStmt&) const = default;
};

struct CommitStmt {
  bool chain = false;
  bool operator==(const CommitStmt&) const = default;
};

struct RollbackStmt {
  bool chain = false;
  std::optional<Ident> savepoint;  // ROLLBACK TO [SAVEPOINT] name
  bool operator==(const RollbackStmt&) const = default;
};

struct SavepointStmt {
  Ident name;
  bool operator==(const SavepointStmt&) const = default;
};

struct ReleaseSavepointStmt {
  Ident name;
  bool operator==(const ReleaseSavepointStmt&) const = default;
};

enum class SetModifier : std::uint8_t { None, Local, Session, Global };

// SET [LOCAL|SESSION] TIME ZONE value.
struct SetTimeZoneStmt {
  SetModifier modifier = SetModifier::None;
  Expr value;
  bool operator==(const SetTimeZoneStmt&) const = default;
};

// SET [LOCAL|SESSION|GLOBAL] name {= | TO} value [, value ...].
struct SetVariableStmt {
  SetModifier modifier = SetModifier::None;
  ObjectName variable;
  ExprList values;
  bool operator==(const SetVariableStmt&) const = default;
};

struct ExplainOption {
  Ident name;
  ExprBox value;
  bool operator==(const ExplainOption&) const = default;
};

struct ExplainStmt {
  bool describe = false;  // written DESCRIBE or DESC
  bool analyze = false;
  bool verbose = false;
  bool query_plan = false;
  bool estimate = false;
  std::optional<Ident> format;
  bool format_assignment = false;  // FORMAT=x rather than FORMAT x
  std::optional<std::vector<ExplainOption>> options;
  Box<Statement> statement;
  bool operator==(const ExplainStmt&) const = default;
};

// A statement the grammar recognises by its head but does not parse (SHOW, COPY,
// GRANT, CREATE SCHEMA, ...). `sql` is its canonical token rendering.
struct UnsupportedStmt {
  std::string sql;
  bool operator==(const UnsupportedStmt&) const = default;
};

// INSERT and UPDATE are held boxed, as queries are, so that every statement does not
// pay their size.
struct Statement {
  std::variant<Box<Query>, Box<InsertStmt>, Box<UpdateStmt>, DeleteStmt, CreateTableStmt,
               CreateIndexStmt, AlterTableStmt, CreateTriggerStmt, CreateViewStmt, DropStmt,
               DropTriggerStmt, TruncateStmt, StartTransactionStmt, CommitStmt, RollbackStmt,
               SavepointStmt, ReleaseSavepointStmt, SetTimeZoneStmt, SetVariableStmt, ExplainStmt,
               UnsupportedStmt>
      node;
  bool operator==(const Statement&) const = default;
};

}  // namespace keldorn::sql::parser
