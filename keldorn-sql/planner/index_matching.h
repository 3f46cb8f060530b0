// How far one secondary index serves a WHERE clause: the equality prefix and range a
// B-tree index over plain columns gets from the clause's bounds, the equality an
// expression index gets from one conjunct, whether a partial index may serve the clause
// at all, and whether an index walk can stand in for a primary-key range. Pure
// functions of the schema and the clause; nothing here reads storage or fails.
#pragma once

#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/planner/index_bound.h"
#include "keldorn-sql/planner/scan_plan.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

struct IndexCandidate {
  ScanPlan::IndexScan plan;

  // (equality-matched key parts, has range bounds, UNIQUE): a higher triple is better.
  std::tuple<std::uint64_t, bool, bool> rank() const {
    return {plan.eq_count, !plan.range_bounds.empty(), plan.unique};
  }
};

// Bounds are per conjunct, absent where the conjunct gave none.
std::optional<IndexCandidate> plan_index_scan(const TableSchema& table, const IndexDef& index,
                                              std::span<const std::optional<IndexBound>> bounds);

std::optional<IndexCandidate> plan_expression_index(const TableSchema& table, const IndexDef& index,
                                                    std::span<const Expr* const> conjuncts);

// Kinds whose encoded key bytes are equal exactly when the values are (texts compared
// byte for byte), so a byte prefix of them pins an equality.
bool exact_key_kind(ValueTag tag);

// The walk's entries come in primary-key order: the table has one primary-key column,
// the index is a B-tree of plain columns, and the part after the equality prefix is that
// column, both under BINARY.
bool index_scan_in_pk_order(const TableSchema& table, const ScanPlan::IndexScan& plan);

// Whether a partial index's predicate is implied by the clause in one of the few shapes
// recognised; an index without a predicate always may.
bool match_index_column(const IndexDef& index, const Expr& where,
                        std::span<const Expr* const> conjuncts);

// The table positions of the plain-column key parts, in key order.
std::vector<std::uint16_t> index_key_columns(std::span<const IndexKeyPart> key_parts);

}  // namespace keldorn::sql
