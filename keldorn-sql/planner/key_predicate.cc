/*
 * Recognises a WHERE clause that tests one column against constants and describes the test as data
 * that can be applied to a key or a stored row. push_key_predicate tries a comparison first and a
 * BETWEEN second. Both find the constants, locate the column through column_site and, unless the
 * column carries an offset, fit the constants to its type with key_constant. Any step that fails
 * yields an empty result, not an error. Parameter values are taken from the running statement at
 * extraction, so a predicate holds only for those values.
 */
#include "keldorn-sql/planner/key_predicate.h"

#include <limits>
#include <utility>

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/planner/range_operators.h"
#include "keldorn-sql/planner/row_constant.h"
#include "keldorn-sql/planner/table_column_lookup.h"
#include "keldorn-sql/relation/column_values.h"

namespace keldorn::sql {
namespace {

bool is_comparison(BinaryOperator op) {
  return op == BinaryOperator::Eq || op == BinaryOperator::NotEq || is_range_operator(op);
}

// A parameter's value in the running statement; none when the statement has no such
// parameter.
std::optional<Value> parameter_value(const Expr::Parameter& parameter) {
  const auto params = thread_parameters();
  // Parameter numbers start at 1: number 1 reads params[0], and 0 has no value.
  if (parameter.index == 0 || parameter.index > params.size()) return std::nullopt;
  return params[parameter.index - 1];
}

// The value of a literal, or of a minus sign before a numeric literal (the parser
// keeps `-5` as a negation of 5), negated as the evaluator negates it.
std::optional<Value> literal_value(const Expr& expr) {
  if (const auto* literal = expr.get_if<Expr::Literal>()) return literal->value;
  const auto* unary = expr.get_if<Expr::UnaryOp>();
  if (unary == nullptr || unary->op != UnaryOperator::Neg) return std::nullopt;
  const auto* literal = unary->expr->get_if<Expr::Literal>();
  if (literal == nullptr) return std::nullopt;
  const Value& v = literal->value;
  if (v.tag() == ValueTag::Real) return Value::real(-v.as_real());
  // The smallest 64-bit integer has no positive counterpart, so negating it would overflow; it
  // gives nothing, as does a minus before a non-numeric literal.
  if (v.tag() != ValueTag::Integer || v.as_integer() == std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  return Value::integer(-v.as_integer());
}

// The tested column and where it is read from.
struct ColumnSite {
  std::size_t position = 0;
  KeySource source = KeySource::Key;
  // Meaningful only when source is Key; the two fields below are filled only when source is Row.
  std::size_t key_index = 0;
  std::size_t physical_position = 0;
  std::optional<Value> missing_value;
};

// A plain unqualified column of `table` that bytes can answer for: BINARY collation,
// not VIRTUAL, and, off the key, a stored cell whose missing value is known.
std::optional<ColumnSite> column_site(const Expr& expr, const TableSchema& table) {
  const auto* column = expr.get_if<Expr::Column>();
  if (column == nullptr) return std::nullopt;
  const auto position = find_table_column(table, column->name);
  if (!position) return std::nullopt;
  const ColumnSchema& schema = table.columns[*position];
  if (schema.is_virtual() || schema.collation != Collation::Binary) return std::nullopt;
  ColumnSite site;
  site.position = *position;
  // The primary key is searched before the value columns, so a key column is read from the key.
  for (std::size_t i = 0; i < table.primary_key.size(); ++i) {
    if (table.primary_key[i] != *position) continue;
    site.source = KeySource::Key;
    site.key_index = i;
    return site;
  }
  // The two lists run in parallel, entry j of one giving the storage slot for entry j of the
  // other; a column without a slot gives no site.
  for (std::size_t j = 0; j < table.value_columns.size() && j < table.physical_positions.size();
       ++j) {
    if (table.value_columns[j] != *position) continue;
    auto missing = missing_column_value(schema, table);
    // An unknown missing value rules the column out, because a row lacking the cell could not be
    // judged. A known absence of a default is accepted and leaves missing_value empty.
    if (!missing) return std::nullopt;
    site.source = KeySource::Row;
    site.physical_position = table.physical_positions[j];
    site.missing_value = std::move(*missing);
    return site;
  }
  return std::nullopt;
}

bool offset_column_type(ValueTag tag) {
  return tag == ValueTag::Integer || tag == ValueTag::Real || tag == ValueTag::Time ||
         tag == ValueTag::Date || tag == ValueTag::Timestamp;
}

// Wider than the column types by NULL and INTERVAL, which a missing value may have although the
// column itself may not.
bool offset_missing_kind(ValueTag tag) {
  return tag == ValueTag::Null || offset_column_type(tag) || tag == ValueTag::Interval;
}

// The constant coerced and checked against the column's type.
std::optional<Value> key_constant(DataType column_type, Value value) {
  // Coercion comes before the check: a text constant against a DATE column is cast to a date and
  // then passes, while a text against an INTEGER column stays text and is refused.
  auto coerced = coerce_key_literal(column_type, std::move(value));
  if (!coerced || !key_value_compatible(column_type, coerced->tag())) return std::nullopt;
  return coerced;
}

}  // namespace

// Accepts `column op constant` in either order, where the column may carry an added or subtracted
// literal. The constant is a literal, a negated numeric literal or a parameter.
std::optional<KeyPredicate> extract_key_predicate(const Expr& expr, const TableSchema& table) {
  const auto* binary = expr.get_if<Expr::BinaryOp>();
  if (binary == nullptr) return std::nullopt;
  const Expr* column_side = nullptr;
  std::optional<Value> constant;
  bool swapped = false;
  // Literals on either side are tried before parameters, and the right side before the left.
  // swapped records that the constant stood on the left.
  if (auto right = literal_value(*binary->right)) {
    constant = std::move(right);
    column_side = &*binary->left;
  } else if (auto left = literal_value(*binary->left)) {
    constant = std::move(left);
    column_side = &*binary->right;
    swapped = true;
  } else if (const auto* parameter = binary->right->get_if<Expr::Parameter>()) {
    constant = parameter_value(*parameter);
    column_side = &*binary->left;
  } else if (const auto* parameter = binary->left->get_if<Expr::Parameter>()) {
    constant = parameter_value(*parameter);
    column_side = &*binary->right;
    swapped = true;
  }
  if (column_side == nullptr || !constant || !is_comparison(binary->op)) return std::nullopt;

  std::optional<KeyOffset> offset;
  const Expr* column = column_side;
  if (const auto* arithmetic = column_side->get_if<Expr::BinaryOp>()) {
    const auto* literal = arithmetic->right->get_if<Expr::Literal>();
    // Only a bare column on the left and a literal on the right qualify: `k + 1` does, while `1 +
    // k`, `k * 2` and `k + ?` do not.
    if ((arithmetic->op != BinaryOperator::Add && arithmetic->op != BinaryOperator::Sub) ||
        literal == nullptr || arithmetic->left->get_if<Expr::Column>() == nullptr) {
      return std::nullopt;
    }
    offset = KeyOffset{literal->value, arithmetic->op, swapped};
    column = &*arithmetic->left;
  }
  auto site = column_site(*column, table);
  if (!site) return std::nullopt;
  const DataType type = table.columns[site->position].data_type;

  KeyPredicate predicate;
  predicate.op = binary->op;
  if (!offset) {
    // Without an offset, `5 < k` is stored as k > 5. With one, `5 < k + 1` keeps its < and the
    // side is recorded in KeyOffset, so a reader of the predicate must consult that flag.
    if (swapped) predicate.op = mirrored_comparison(predicate.op);
    predicate.swapped = swapped;
    auto coerced = key_constant(type, std::move(*constant));
    if (!coerced) return std::nullopt;
    predicate.constant = std::move(*coerced);
  } else {
    if (!offset_column_type(type.tag)) return std::nullopt;
    if (site->missing_value && !offset_missing_kind(site->missing_value->tag())) {
      return std::nullopt;
    }
    // The constant keeps its own type here, as it faces the result of the arithmetic and not the
    // column.
    predicate.constant = std::move(*constant);
    predicate.key_offset = std::move(offset);
  }
  predicate.source = site->source;
  predicate.key_index = site->key_index;
  predicate.physical_position = site->physical_position;
  predicate.missing_value = std::move(site->missing_value);
  predicate.key_column_count = table.primary_key.size();
  return predicate;
}

// Both ends must be literals, so a parameter gives no range. NOT BETWEEN is accepted and carried
// in negated.
std::optional<KeyRange> between_key_range(const Expr& expr, const TableSchema& table) {
  const auto* between = expr.get_if<Expr::Between>();
  if (between == nullptr) return std::nullopt;
  auto low = literal_value(*between->low);
  auto high = literal_value(*between->high);
  if (!low || !high) return std::nullopt;
  auto site = column_site(*between->expr, table);
  if (!site) return std::nullopt;
  const DataType type = table.columns[site->position].data_type;
  auto low_value = key_constant(type, std::move(*low));
  auto high_value = key_constant(type, std::move(*high));
  if (!low_value || !high_value) return std::nullopt;
  KeyRange range;
  range.missing_value = std::move(site->missing_value);
  range.low = std::move(*low_value);
  range.high = std::move(*high_value);
  range.key_index = site->key_index;
  range.physical_position = site->physical_position;
  range.key_column_count = table.primary_key.size();
  range.source = site->source;
  range.negated = between->negated;
  return range;
}

// The clause must match as a whole: it is not split at AND, so `k > 1 AND k < 9` pushes nothing.
PushedPredicate push_key_predicate(const Expr* where, const TableSchema& table) {
  if (where == nullptr) return {};
  if (auto predicate = extract_key_predicate(*where, table)) return {std::move(*predicate)};
  if (auto range = between_key_range(*where, table)) return {std::move(*range)};
  return {};
}

std::optional<std::size_t> column_ref_position(const Expr& expr, const ColumnMap& columns) {
  // A placeholder error that either branch below replaces; a name that fails to resolve becomes an
  // empty result.
  SqlResult<std::size_t> position = std::unexpected(SqlError::column_not_found(""));
  if (const auto* column = expr.get_if<Expr::Column>()) {
    position = columns.resolve_column(column->name);
  } else if (const auto* qualified = expr.get_if<Expr::QualifiedColumn>()) {
    position = columns.resolve_qualified_column(qualified->table, qualified->column);
  } else {
    return std::nullopt;
  }
  if (!position) return std::nullopt;
  return *position;
}

std::optional<Value> coerce_key_literal(DataType column_type, Value value) {
  const ValueTag tag = column_type.tag;
  const bool temporal = tag == ValueTag::Time || tag == ValueTag::Date ||
                        tag == ValueTag::Timestamp || tag == ValueTag::Interval;
  // Only integers and texts are cast, and only for time-like columns; other values pass through
  // unchanged for key_value_compatible to judge. A failed cast gives nothing.
  if (temporal && (value.tag() == ValueTag::Integer || value.tag() == ValueTag::Text)) {
    return cast_value(std::move(value), column_type);
  }
  return value;
}

bool key_value_compatible(DataType column_type, ValueTag kind) {
  const ValueTag type = column_type.tag;
  // Refusing NULL here makes `k = NULL` fall back to ordinary evaluation. Interval columns are
  // refused too, even after a successful cast.
  if (kind == ValueTag::Null || kind == ValueTag::Vector || type == ValueTag::Interval ||
      type == ValueTag::Vector) {
    return false;
  }
  if (kind == type) return true;
  const auto numeric = [](ValueTag t) { return t == ValueTag::Integer || t == ValueTag::Real; };
  // INTEGER and REAL mix in both directions, so 2.5 is accepted against an INTEGER column without
  // being rounded.
  return numeric(type) && numeric(kind);
}

// The outer optional tells whether the answer is known, the inner one whether there is a value: no
// default gives an empty inner optional, while a default that is not constant across rows, or
// fails to evaluate, gives an empty outer one.
std::optional<std::optional<Value>> missing_column_value(const ColumnSchema& column,
                                                         const TableSchema& table) {
  if (!column.default_expr) return std::optional<Value>();
  if (!is_row_constant(*column.default_expr)) return std::nullopt;
  auto value = eval_column_default(
      *column.default_expr,
      ColumnTarget{column.data_type, column.nullable, column.name, table.strict},
      RowContext{&row_expression_evaluator(), nullptr});
  if (!value) return std::nullopt;
  return std::optional<Value>(std::move(*value));
}

}  // namespace keldorn::sql
