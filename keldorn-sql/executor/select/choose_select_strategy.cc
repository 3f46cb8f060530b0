/*
 * Decides how a SELECT on one table is run. ORDER BY references to the output are checked first,
 * then the specialised plans are tried in a fixed order and the first that accepts the statement
 * wins. A planner that returns a result has three outcomes: an error ends the choice, an empty
 * optional hands the statement to the next planner, and a plan is moved into the strategy beside
 * its code. If none accepts, the strategy keeps its default code.
 */
#include "keldorn-sql/executor/helpers/choose_select_strategy.h"

#include <fmt/format.h>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/output_columns.h"
#include "keldorn-sql/executor/select/count_from_catalog.h"
#include "keldorn-sql/executor/topk/plan_topk.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/sql_text.h"

namespace keldorn::sql {
namespace {

SqlResult<void> validate_order_references(const SelectStmt& stmt, const TableSchema& table) {
  bool any = false;
  for (const OrderByItem& item : stmt.order_by) {
    any = any || item.output_ordinal || item.output_name;
  }
  if (!any) return {};
  ColumnMap input_map = build_column_map(table.columns);
  OutputColumns output = expand_output_columns(stmt.columns, table.columns, input_map);
  for (const OrderByItem& item : stmt.order_by) {
    // Ordinals are held from zero: with two output columns, ORDER BY 3 arrives as 2, is caught by
    // 2 >= 2 and is reported as position 3.
    if (item.output_ordinal && *item.output_ordinal >= output.names.size()) {
      return std::unexpected(SqlError::invalid_value(
          fmt::format("ORDER BY position {} out of range", *item.output_ordinal + 1)));
    }
    if (item.output_name) {
      std::string key = base::ascii_lower(*item.output_name);
      std::size_t matches = 0;
      // Two output columns sharing a key bring the count to 2, so the name is refused instead of
      // silently taking the first.
      for (const std::string& name : output.keys) matches += name == key;
      if (matches == 0) return std::unexpected(SqlError::column_not_found(key));
      if (matches > 1) return std::unexpected(SqlError::ambiguous_column(key));
    }
  }
  return {};
}

}  // namespace

SqlResult<SelectStrategy> choose_select_strategy(const SelectStmt& stmt, const TableSchema& table,
                                                 StrategyReader reader,
                                                 const buffer::CancelFlag* cancel) {
  if (auto valid = validate_order_references(stmt, table); !valid) {
    return std::unexpected(valid.error());
  }
  SelectStrategy strategy;
  // Must come before the aggregate planner, which would otherwise be offered a lone COUNT(*)
  // first.
  if (counts_from_catalog(stmt)) {
    strategy.code = SelectStrategyCode::CountFromCatalog;
    return strategy;
  }
  auto aggregate = plan_stream_aggregate(stmt, table, cancel);
  if (!aggregate) return std::unexpected(std::move(aggregate.error()));
  if (*aggregate) {
    strategy.code = SelectStrategyCode::StreamAggregate;
    strategy.stream_aggregate = std::move(*aggregate);
    return strategy;
  }
  auto grouped = plan_stream_group_by(stmt, table);
  if (!grouped) return std::unexpected(std::move(grouped.error()));
  if (*grouped) {
    strategy.code = SelectStrategyCode::StreamGroupBy;
    strategy.stream_group_by = std::move(*grouped);
    return strategy;
  }
  // Any other reader skips the ANN plan, and the same statement goes on to match_vector_order_by,
  // which may still take it.
  if (reader == StrategyReader::Snapshot) {
    auto ann = plan_ann_topk(stmt, table);
    if (!ann) return std::unexpected(std::move(ann.error()));
    if (*ann) {
      strategy.code = SelectStrategyCode::AnnTopK;
      strategy.ann = std::move(*ann);
      return strategy;
    }
  }
  auto vector_order = match_vector_order_by(stmt, table);
  if (!vector_order) return std::unexpected(std::move(vector_order.error()));
  if (*vector_order) {
    strategy.code = SelectStrategyCode::VectorTopK;
    strategy.vector_order = std::move(*vector_order);
    return strategy;
  }
  auto topk = plan_topk(stmt, table);
  if (!topk) return std::unexpected(topk.error());
  if (*topk) {
    strategy.code = SelectStrategyCode::TopKScan;
    strategy.topk = std::move(*topk);
    return strategy;
  }
  if (auto cap = is_pk_ordered_query(stmt, table)) {
    strategy.code = SelectStrategyCode::GeneralPkOrdered;
    strategy.row_cap = cap;
  }
  return strategy;
}

}  // namespace keldorn::sql
