/*
 * Recognises WHERE clauses that fix or bound a one-column primary key, and later turns the bounds
 * into typed values and a start key. Matching reads only the expression and the schema and keeps
 * `$n` as a number; convert_key_range looks the values up once the parameters are at hand.
 * Matching is all or nothing: one unrecognised condition gives no match, so no part of the WHERE
 * clause is dropped unnoticed.
 */
#include "keldorn-sql/executor/helpers/key_source.h"

#include <algorithm>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/planner/coerce_key_constant.h"
#include "keldorn-sql/planner/range_operators.h"

namespace keldorn::sql {

namespace {

// Null for a key of no or several columns, or one that is not plain. The pointer leads into
// table.columns and holds only as long as they do.
const ColumnSchema* single_plain_key(const TableSchema& table) {
  if (table.primary_key.size() != 1) return nullptr;
  const ColumnSchema& column = table.columns[table.primary_key[0]];
  return plain_key_column(column) ? &column : nullptr;
}

bool is_named_column(const Expr& expr, const ColumnSchema& column) {
  if (const auto* plain = expr.get_if<Expr::Column>())
    return ascii_iequals(plain->name, column.name);
  if (const auto* qualified = expr.get_if<Expr::QualifiedColumn>()) {
    return ascii_iequals(qualified->column, column.name);
  }
  return false;
}

// Walks nested ANDs left to right, adding one bound per comparison. On false, `out` may already
// hold bounds from the left side, so the caller must discard it, as collect_pk_range does.
bool collect_key_range_bounds(const Expr& expr, const ColumnSchema& column,
                              std::vector<KeyBound>& out) {
  const auto* op = expr.get_if<Expr::BinaryOp>();
  if (op == nullptr) return false;
  if (op->op == BinaryOperator::And) {
    return collect_key_range_bounds(*op->left, column, out) &&
           collect_key_range_bounds(*op->right, column, out);
  }
  if (!is_range_operator(op->op)) return false;
  if (is_named_column(*op->left, column)) {
    auto operand = key_operand_of(*op->right);
    if (!operand) return false;
    out.push_back(KeyBound{op->op, std::move(*operand)});
    return true;
  }
  if (is_named_column(*op->right, column)) {
    auto operand = key_operand_of(*op->left);
    if (!operand) return false;
    // The key is on the right here, so the operator is turned round: `5 < id` is kept as id > 5.
    out.push_back(KeyBound{mirrored_comparison(op->op), std::move(*operand)});
    return true;
  }
  return false;
}

}  // namespace

bool plain_key_column(const ColumnSchema& column) {
  if (column.data_type.tag == ValueTag::Text || column.data_type.tag == ValueTag::Interval) {
    return column.collation == Collation::Binary;
  }
  return true;
}

std::optional<KeyOperand> key_operand_of(const Expr& expr) {
  if (const auto* literal = expr.get_if<Expr::Literal>()) return KeyOperand(literal->value);
  if (const auto* parameter = expr.get_if<Expr::Parameter>()) return KeyOperand(parameter->index);
  return std::nullopt;
}

std::optional<KeyOperand> match_pk_equality(const Expr* where, const TableSchema& table) {
  const ColumnSchema* column = single_plain_key(table);
  if (column == nullptr || where == nullptr) return std::nullopt;
  const auto* op = where->get_if<Expr::BinaryOp>();
  if (op == nullptr || op->op != BinaryOperator::Eq) return std::nullopt;
  if (is_named_column(*op->left, *column)) return key_operand_of(*op->right);
  if (is_named_column(*op->right, *column)) return key_operand_of(*op->left);
  return std::nullopt;
}

std::optional<std::vector<KeyBound>> collect_pk_range(const Expr* where, const TableSchema& table) {
  const ColumnSchema* column = single_plain_key(table);
  if (column == nullptr || where == nullptr) return std::nullopt;
  std::vector<KeyBound> bounds;
  if (!collect_key_range_bounds(*where, *column, bounds)) return std::nullopt;
  return bounds;
}

SqlResult<Value> key_operand_value(const KeyOperand& operand, std::span<const Value> params) {
  if (const auto* value = std::get_if<Value>(&operand)) return *value;
  std::uint64_t n = std::get<std::uint64_t>(operand);
  // Parameters count from 1: with two of them, `$2` reads params[1] and `$3` fails with (3, 2).
  // Zero must be refused before the subtraction below.
  if (n == 0 || n > params.size()) {
    return std::unexpected(SqlError::parameter_count_mismatch(n, params.size()));
  }
  return params[n - 1];
}

SqlResult<std::optional<ConvertedRange>> convert_key_range(std::span<const KeyBound> bounds,
                                                           const ColumnSchema& key_column,
                                                           std::span<const Value> params) {
  ConvertedRange range;
  for (const KeyBound& bound : bounds) {
    auto value = key_operand_value(bound.operand, params);
    if (!value) return std::unexpected(value.error());
    auto converted = coerce_key_constant(key_column.data_type, bound.op, *value);
    // A bound that cannot be converted is a success holding no range, which callers must tell
    // apart from the error of a missing parameter.
    if (!converted) return std::optional<ConvertedRange>();
    // The test uses the operator that came back from the conversion, the same one stored with the
    // value below.
    if (converted->op == BinaryOperator::Gt || converted->op == BinaryOperator::GtEq) {
      std::vector<std::uint8_t> encoded;
      encode_key_value(converted->value, encoded);
      // Keeps the greatest lower bound in byte order. The start key begins empty, below every
      // non-empty encoding, and stays empty when there are only upper bounds.
      if (std::ranges::lexicographical_compare(range.start_key, encoded)) {
        range.start_key = std::move(encoded);
      }
    }
    // Lower bounds are stored too: `id > 7` and `id >= 7` encode the same 7, and only the operator
    // kept here tells them apart.
    range.bounds.push_back(RangeBound{converted->op, std::move(converted->value)});
  }
  return std::optional<ConvertedRange>(std::move(range));
}

}  // namespace keldorn::sql
