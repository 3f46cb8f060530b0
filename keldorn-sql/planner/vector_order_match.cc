/*
 * Decides in two steps whether a SELECT asks for the rows nearest to a vector. vector_order_shape
 * tests the form of the statement against the schema without evaluating anything, and
 * match_vector_order_by then evaluates the bounds and copies out what the strategy needs. A
 * statement that does not fit is an empty result, not an error; errors come only from LIMIT and
 * OFFSET.
 */
#include "keldorn-sql/planner/vector_order_match.h"

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/types/data_type.h"

namespace keldorn::sql {

std::optional<std::uint8_t> vector_operator_metric(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::VectorL2:
      return 0;
    case BinaryOperator::VectorInner:
      return 1;
    case BinaryOperator::VectorCosine:
      return 2;
    default:
      return std::nullopt;
  }
}

std::optional<VectorOrderShape> vector_order_shape(const SelectStmt& select,
                                                   const TableSchema& table) {
  if (select.order_by.size() != 1 || select.order_by[0].descending || !select.limit) {
    return std::nullopt;
  }
  if (!select.group_by.empty() || select.having || !select.joins.empty() || select.distinct) {
    return std::nullopt;
  }
  // A bound read from a subquery is known only once the statement runs it.
  if (contains_subquery(*select.limit) || (select.offset && contains_subquery(*select.offset))) {
    return std::nullopt;
  }
  for (const SelectItem& item : select.columns) {
    // Counting window functions as aggregates covers both tests of the select list.
    if (item.kind == SelectItem::Kind::Expr && contains_aggregate(item.expr, true)) {
      return std::nullopt;
    }
  }
  const auto* order = select.order_by[0].expr.get_if<Expr::BinaryOp>();
  if (order == nullptr) return std::nullopt;
  const auto metric = vector_operator_metric(order->op);
  if (!metric) return std::nullopt;
  // Only the left side is tried, so `$Q <-> embedding` ends here: its left operand is a CAST, not
  // a column.
  const auto* column = order->left->get_if<Expr::Column>();
  if (column == nullptr) return std::nullopt;
  const std::string name = base::ascii_lower(column->name);
  for (const ColumnSchema& c : table.columns) {
    if (base::ascii_lower(c.name) != name) continue;
    if (c.data_type.tag != ValueTag::Vector) return std::nullopt;
    // Both pointers borrow, from select and from table, so the shape must not outlive either of
    // them.
    return VectorOrderShape{order, &c, *metric};
  }
  return std::nullopt;
}

SqlResult<std::int64_t> eval_const_integer(const Expr& expr, const buffer::CancelFlag* cancel) {
  auto value = eval_const_expr(expr, cancel);
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->tag() != ValueTag::Integer) {
    return std::unexpected(
        SqlError::type_mismatch("INTEGER", fmt_data_type(DataType::of(value->tag()))));
  }
  return value->as_integer();
}

SqlResult<std::optional<VectorOrderMatch>> match_vector_order_by(const SelectStmt& select,
                                                                 const TableSchema& table) {
  // The shape comes first, so a bad LIMIT is reported here only for statements that otherwise fit.
  if (!vector_order_shape(select, table)) return std::nullopt;
  auto limit = eval_const_integer(*select.limit, nullptr);
  if (!limit) return std::unexpected(std::move(limit.error()));
  // Returning before OFFSET is evaluated means that LIMIT 0 with a faulty OFFSET is no match
  // rather than an error.
  if (*limit < 1) return std::nullopt;
  std::int64_t offset = 0;
  if (select.offset) {
    auto value = eval_const_integer(*select.offset, nullptr);
    if (!value) return std::unexpected(std::move(value.error()));
    offset = std::max<std::int64_t>(*value, 0);
  }
  const OrderByItem& item = select.order_by[0];
  // The expressions are copied, so unlike the shape the match does not depend on select staying
  // alive.
  return VectorOrderMatch{item.expr, select.where_clause, *limit, offset,
                          item.nulls_first.value_or(true)};
}

}  // namespace keldorn::sql
