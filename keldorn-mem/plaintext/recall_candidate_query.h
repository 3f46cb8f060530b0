// The SQL of a plaintext region's vector stage: one query ordering the region's live
// atoms by distance to the query vector, filtered by region, kind, payload containment,
// expiry and (unless asked for) supersession, limited to the candidate pool. Only the
// table name and the pool size are formatted into the text; every other value is a
// parameter, numbered in the order it is added. The query has the shape the SQL
// engine's ANN top-k strategy serves. Pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mem/models/distance_metric.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::mem {

// "<=>" for cosine, "<->" for L2, "<#>" for inner product.
std::string_view distance_operator(DistanceMetric metric);

// Leaves out every atom that a live atom of the same region supersedes; the region is
// parameter $2 and now the given parameter.
std::string superseded_filter_sql(std::string_view atoms_table, std::size_t now_parameter);

struct CandidateQueryInput {
  std::string_view atoms_table;
  DistanceMetric metric = DistanceMetric::Cosine;
  std::span<const float> query_vector;
  std::int64_t region_id = 0;
  std::span<const std::string> kinds;             // empty: every kind
  const sql::JsonTree* payload_filter = nullptr;  // none: no containment condition
  bool include_superseded = false;
  std::uint64_t k = 0;
  std::int64_t now = 0;  // the expiry filter's clock, microseconds since 1970-01-01
};

struct SqlStatement {
  std::string text;
  std::vector<sql::Value> parameters;  // $1 first
};

SqlStatement plaintext_candidate_query(const CandidateQueryInput& input);

}  // namespace keldorn::mem
