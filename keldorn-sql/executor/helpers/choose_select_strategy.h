// Which machinery answers a SELECT over one base table: the general path, the count
// kept in the catalog, aggregates and groups folded as the scan goes, the vector
// strategies, or one top-k walk. Codes are fixed (EXPLAIN and tests name them).
// A vector ORDER BY is planned for the ANN index first, then for the exact strategy;
// inside a write transaction only for the exact one, so the ANN planner's own checks
// (the query vector's dimension) never fail a statement there.
// Several operators call this entry point, implemented in select/choose_select_strategy.cc.
#pragma once

#include <cstdint>
#include <optional>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/stream_aggregate_plan.h"
#include "keldorn-sql/executor/helpers/topk_plan.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/planner/plan_ann_topk.h"
#include "keldorn-sql/planner/vector_order_match.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

enum class SelectStrategyCode : std::uint8_t {
  General = 0,
  GeneralPkOrdered = 1,
  CountFromCatalog = 2,
  StreamAggregate = 3,
  StreamGroupBy = 4,
  AnnTopK = 5,
  VectorTopK = 6,
  TopKScan = 7,
};

struct SelectStrategy {
  SelectStrategyCode code = SelectStrategyCode::General;
  std::optional<TopKPlan> topk;                  // TopKScan
  std::optional<std::uint64_t> row_cap;          // GeneralPkOrdered: LIMIT + OFFSET
  std::optional<AnnTopKPlan> ann;                // AnnTopK
  std::optional<VectorOrderMatch> vector_order;  // VectorTopK
  std::optional<StreamAggregatePlan> stream_aggregate;
  std::optional<StreamGroupByPlan> stream_group_by;
};

// Where the statement reads the table from: a read snapshot, where the ANN index may
// serve, or a write transaction's own tables, which the index does not cover.
enum class StrategyReader : std::uint8_t { Snapshot, WriteTxn };

// `cancel` is polled before the fused aggregate's scan layout is built.
SqlResult<SelectStrategy> choose_select_strategy(const SelectStmt& stmt, const TableSchema& table,
                                                 StrategyReader reader = StrategyReader::Snapshot,
                                                 const buffer::CancelFlag* cancel = nullptr);

}  // namespace keldorn::sql
