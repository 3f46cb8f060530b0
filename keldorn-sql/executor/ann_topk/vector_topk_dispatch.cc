/*
 * Chooses the executor for a vector top-k: the exact one when the strategy asks for it, the ANN
 * one when the reader can use the index, and otherwise the exact one again as a fallback.
 */
#include "keldorn-sql/executor/helpers/vector_topk_dispatch.h"

#include "keldorn-sql/executor/ann_topk/exec_ann_topk.h"
#include "keldorn-sql/executor/ann_topk/exec_vector_topk.h"

namespace keldorn::sql {

// The ANN path needs a snapshot, and one without an overlay. The null test must come first.
bool ann_index_serves(const TableReader& from) {
  return from.snapshot() != nullptr && !from.snapshot()->overlay();
}

SqlResult<QueryResult> run_vector_topk(const SelectStrategy& strategy, const TableReader& from,
                                       const Catalog& catalog, const SelectStmt& select,
                                       const TableSchema& table) {
  if (strategy.code == SelectStrategyCode::VectorTopK) {
    return exec_vector_topk(*strategy.vector_order, from, table, select);
  }
  if (ann_index_serves(from)) {
    return exec_ann_topk(*strategy.ann, *from.snapshot(), catalog.extensions.get(), select, table);
  }
  // An ANN strategy carries no exact match to reuse, so the statement is matched afresh.
  auto match = match_vector_order_by(select, table);
  if (!match) return std::unexpected(std::move(match.error()));
  if (!*match)
    return std::unexpected(SqlError::plan("ANN plan without an exact match (internal error)"));
  return exec_vector_topk(**match, from, table, select);
}

}  // namespace keldorn::sql
