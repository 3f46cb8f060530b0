// Planning the approximate strategy of a nearest-rows-first SELECT: the query vector
// evaluated without a row, the table's ANN index of that column and metric, and the
// WHERE clause split into the equality and IN conjuncts the index's filter columns
// serve (their values encoded as index keys under the column's collation) and a
// residual predicate for the rest. A conjunct is served only where its keys find
// exactly the rows it accepts: it compares under the column's collation, and each
// value is fixed for the statement and equals one value of the column's kind or none. Not
// applicable, without an error, whenever the index cannot answer the query; a query vector of the
// wrong dimension fails the statement, index or not.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct AnnFilterValues {
  std::size_t attribute = 0;  // position in the index's filter column list
  std::vector<Value> values;
};

struct AnnFilterKeys {
  std::size_t attribute = 0;
  std::set<std::vector<std::uint8_t>> keys;
};

struct AnnTopKPlan {
  std::optional<Expr> residual;
  std::vector<float> query_vector;
  std::vector<std::uint16_t> filter_columns;
  std::vector<AnnFilterKeys> filters;
  std::uint32_t vector_column = 0;
  std::uint64_t limit = 1;
  std::uint64_t offset = 0;
  std::uint16_t dim = 0;
  std::uint8_t metric = 0;
  bool nulls_first = true;
};

// The first ANN index of `metric` whose only key part is the plain column `position`.
const IndexDef* find_ann_index(const TableSchema& table, std::uint8_t metric,
                               std::uint16_t position);

SqlResult<std::optional<AnnTopKPlan>> plan_ann_topk(const SelectStmt& select,
                                                    const TableSchema& table);

// Conjuncts left to right; served ones become filter clauses, the others are copied to
// `residual` in visiting order.
void collect_ann_filters(const Expr& expr, const std::vector<std::uint16_t>& filter_columns,
                         const TableSchema& table, std::vector<AnnFilterValues>& filters,
                         std::vector<Expr>& residual);

// A left-deep AND chain in list order; none for an empty list.
std::optional<Expr> and_conjuncts(std::vector<Expr> conjuncts);

std::vector<AnnFilterKeys> encode_ann_filter_keys(const std::vector<AnnFilterValues>& filters,
                                                  const std::vector<std::uint16_t>& filter_columns,
                                                  const TableSchema& table);

}  // namespace keldorn::sql
