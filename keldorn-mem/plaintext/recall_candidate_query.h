// The SQL of a plaintext region's vector stage: one query ordering the region's live
// atoms by distance to the query vector, filtered by region, kind, payload containment
// and expiry, limited to the candidate pool or to a wider window. Supersession is not in
// the text: the stage judges the rows against the kept supersedes edges, which reads
// only the sources of the edges into them rather than joining whole atoms tables. Only
// the table name and the limit are formatted into the text; every other value is a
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

struct CandidateQueryInput {
  std::string_view atoms_table;
  DistanceMetric metric = DistanceMetric::Cosine;
  std::span<const float> query_vector;
  std::int64_t region_id = 0;
  std::span<const std::string> kinds;             // empty: every kind
  const sql::JsonTree* payload_filter = nullptr;  // none: no containment condition
  bool include_superseded = false;  // read by the stage; the text is the same either way
  std::uint64_t k = 0;
  std::uint64_t limit = 0;  // rows asked for; 0: the candidate pool of k
  std::int64_t now = 0;     // the expiry filter's clock, microseconds since 1970-01-01
};

struct SqlStatement {
  std::string text;
  std::vector<sql::Value> parameters;  // $1 first
};

SqlStatement plaintext_candidate_query(const CandidateQueryInput& input);

}  // namespace keldorn::mem
