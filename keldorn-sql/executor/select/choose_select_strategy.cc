#include "keldorn-sql/executor/select/choose_select_strategy.h"

#include <fmt/format.h>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/group/output_columns.h"
#include "keldorn-sql/executor/topk/plan_topk.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/sql_text.h"

namespace keldorn::sql {
namespace {

bool is_vector_operator(BinaryOperator op) {
  return op == BinaryOperator::VectorL2 || op == BinaryOperator::VectorInner ||
         op == BinaryOperator::VectorCosine;
}

SqlResult<void> validate_order_references(const SelectStmt& stmt, const TableSchema& table) {
  bool any = false;
  for (const OrderByItem& item : stmt.order_by) {
    any = any || item.output_ordinal || item.output_name;
  }
  if (!any) return {};
  ColumnMap input_map = build_column_map(table.columns);
  OutputColumns output = expand_output_columns(stmt.columns, table.columns, input_map);
  for (const OrderByItem& item : stmt.order_by) {
    if (item.output_ordinal && *item.output_ordinal >= output.names.size()) {
      return std::unexpected(SqlError::invalid_value(
          fmt::format("ORDER BY position {} out of range", *item.output_ordinal + 1)));
    }
    if (item.output_name) {
      std::string key = parser::ascii_lower(*item.output_name);
      std::size_t matches = 0;
      for (const std::string& name : output.keys) matches += name == key;
      if (matches == 0) return std::unexpected(SqlError::column_not_found(key));
      if (matches > 1) return std::unexpected(SqlError::ambiguous_column(key));
    }
  }
  return {};
}

bool counts_from_catalog(const SelectStmt& stmt) {
  return stmt.columns.size() == 1 && !stmt.where_clause && stmt.group_by.empty() && !stmt.having &&
         stmt.columns[0].kind == SelectItem::Kind::Expr &&
         stmt.columns[0].expr.kind() == Expr::Kind::CountStar;
}

// The ANN test up to its dimension check; everything after it needs the vector indexes.
SqlResult<void> check_ann_query(const SelectStmt& stmt, const TableSchema& table) {
  if (stmt.order_by.size() != 1 || stmt.order_by[0].descending || !stmt.limit) return {};
  if (!stmt.group_by.empty() || stmt.having || !stmt.joins.empty() || stmt.distinct) return {};
  for (const SelectItem& item : stmt.columns) {
    if (item.kind == SelectItem::Kind::Expr && contains_aggregate(item.expr, true)) return {};
  }
  const auto* op = stmt.order_by[0].expr.get_if<Expr::BinaryOp>();
  if (op == nullptr || !is_vector_operator(op->op)) return {};
  const auto* column = op->left->get_if<Expr::Column>();
  if (column == nullptr) return {};
  const ColumnSchema* vector_column = nullptr;
  for (const ColumnSchema& c : table.columns) {
    if (parser::ascii_lower(c.name) == parser::ascii_lower(column->name)) {
      vector_column = &c;
      break;
    }
  }
  if (vector_column == nullptr || vector_column->data_type.tag != ValueTag::Vector) return {};
  ColumnMap map = build_column_map(table.columns);
  EvalContext context;
  context.columns = &map;
  auto query = eval_expr(*op->right, context);
  if (!query || query->tag() != ValueTag::Vector) return {};
  if (query->as_vector().size() != vector_column->data_type.dim) {
    return std::unexpected(SqlError::invalid_value(
        fmt::format("ANN query vector dim {} does not match column dim {}",
                    query->as_vector().size(), vector_column->data_type.dim)));
  }
  return {};
}

}  // namespace

SqlResult<SelectStrategy> choose_select_strategy(const SelectStmt& stmt, const TableSchema& table) {
  if (auto valid = validate_order_references(stmt, table); !valid) {
    return std::unexpected(valid.error());
  }
  if (counts_from_catalog(stmt))
    return SelectStrategy{SelectStrategyCode::CountFromCatalog, {}, {}};
  // The fused aggregate and group-by streams take the general path until their
  // executors exist; it gives the same rows.
  if (auto ann = check_ann_query(stmt, table); !ann) return std::unexpected(ann.error());
  auto topk = plan_topk(stmt, table);
  if (!topk) return std::unexpected(topk.error());
  if (*topk) return SelectStrategy{SelectStrategyCode::TopKScan, std::move(*topk), {}};
  if (auto cap = is_pk_ordered_query(stmt, table)) {
    return SelectStrategy{SelectStrategyCode::GeneralPkOrdered, {}, cap};
  }
  return SelectStrategy{};
}

}  // namespace keldorn::sql
