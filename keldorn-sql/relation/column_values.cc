/*
 * Computes DEFAULT and generated column values through the evaluator in the row context. Generated
 * values first try a shortcut over integers and fall back to the evaluator when it does not apply.
 */
#include "keldorn-sql/relation/column_values.h"

#include "keldorn-sql/conversions/value_cast.h"

namespace keldorn::sql {

namespace {

// An empty optional means the shortcut does not apply and the evaluator must decide; a filled one
// is final, be it a value or an overflow error.
std::optional<SqlResult<Value>> fast_generated_value(const GeneratedForm& form,
                                                     std::span<const Value> row) {
  if (const auto* linear = std::get_if<LinearForm>(&form)) {
    const Value& x = row[linear->column];
    if (x.tag() != ValueTag::Integer) return std::nullopt;
    std::int64_t product;
    std::int64_t sum;
    // The product is checked on its own: with x = 2^62, factor 2 and addend -1 it overflows,
    // although the final sum would fit.
    if (__builtin_mul_overflow(x.as_integer(), linear->factor, &product) ||
        __builtin_add_overflow(product, linear->addend, &sum)) {
      return std::unexpected(SqlError::integer_overflow());
    }
    return Value::integer(sum);
  }
  if (const auto* add = std::get_if<SumForm>(&form)) {
    const Value& a = row[add->left];
    const Value& b = row[add->right];
    if (a.tag() != ValueTag::Integer || b.tag() != ValueTag::Integer) return std::nullopt;
    std::int64_t sum;
    if (__builtin_add_overflow(a.as_integer(), b.as_integer(), &sum)) {
      return std::unexpected(SqlError::integer_overflow());
    }
    return Value::integer(sum);
  }
  return std::nullopt;
}

}  // namespace

SqlResult<Value> eval_column_default(const Expr& default_expr, const ColumnTarget& column,
                                     const RowContext& context) {
  auto value = context.evaluator->eval_const_expr(default_expr);
  if (!value) return value;
  auto stored = coerce_to_column(std::move(*value), column.type, column.strict);
  if (!stored) return stored;
  // eval_const_expr takes no cancel flag, so the flag is tested here, once evaluation and coercion
  // are done.
  if (buffer::is_cancelled(context.cancel)) {
    return std::unexpected(SqlError::storage(StorageError::interrupted()));
  }
  // Tests the coerced value, the one that would be stored, not the raw result of the expression.
  if (!column.nullable && stored->is_null()) {
    return std::unexpected(SqlError::not_null_violation(std::string(column.name)));
  }
  return stored;
}

SqlResult<Value> eval_generated_value(const GeneratedForm& form, const Expr& generated_expr,
                                      std::span<const Value> row, const TableSchema& schema,
                                      const RowContext& context) {
  if (auto fast = fast_generated_value(form, row)) return std::move(*fast);
  return context.evaluator->eval_row_expr(generated_expr, row, schema, context.cancel);
}

}  // namespace keldorn::sql
