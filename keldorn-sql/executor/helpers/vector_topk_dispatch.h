// Runs a chosen vector strategy. The ANN plan runs through the index only on a read
// snapshot without a table overlay; elsewhere (an overlay, inside a write transaction)
// the query is matched again for the exact strategy, which gives the same rows.
// Several operators call this entry point, implemented in ann_topk/vector_topk_dispatch.cc.
#pragma once

#include "keldorn-sql/executor/helpers/choose_select_strategy.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

// Whether the ANN index answers an AnnTopK plan read from `from`.
bool ann_index_serves(const TableReader& from);

// `strategy` is AnnTopK or VectorTopK.
SqlResult<QueryResult> run_vector_topk(const SelectStrategy& strategy, const TableReader& from,
                                       const Catalog& catalog, const SelectStmt& select,
                                       const TableSchema& table);

}  // namespace keldorn::sql
