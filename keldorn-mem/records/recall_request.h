// What one recall asks for, as the tools compose it: the request record with its
// fusion weights and graph scope, the engine defaults of a request made for a query
// text and k, the tool-level overlay (RecallOptions, default_recall_options) and the
// setters that apply it. Plain values owned by their caller; the recall pipeline
// checks the weights and the scope's limit, these records only carry them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-mem/records/edge_kind.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mem {

struct FusionWeights {
  float semantic = 0.45f;
  float keyword = 0.2f;
  float recency = 0.2f;
  float importance = 0.15f;

  friend bool operator==(const FusionWeights&, const FusionWeights&) = default;
};

struct GraphScope {
  // An empty list follows every kind.
  std::vector<EdgeKind> edge_kinds;
  std::uint64_t depth = 0;
  std::uint64_t limit = 0;

  friend bool operator==(const GraphScope&, const GraphScope&) = default;
};

struct RecallRequest {
  std::optional<std::string> query;
  // Used instead of embedding `query` when present.
  std::optional<std::vector<float>> query_embedding;
  std::uint64_t k = 0;
  // An empty list admits every kind.
  std::vector<std::string> kinds;
  std::optional<sql::JsonTree> payload_filter;
  FusionWeights weights;
  std::optional<GraphScope> graph;
  bool include_superseded = false;
  // Microseconds since 1970; absent means the wall clock at the time of the call.
  std::optional<std::int64_t> now;

  // The engine defaults: every kind, the default weights, no graph, no filter.
  static RecallRequest for_query(std::string query, std::uint64_t k);
};

struct RecallOptions {
  std::optional<std::int64_t> now;
  std::vector<std::string> kinds;
  std::optional<GraphScope> graph;
  std::optional<sql::JsonTree> payload_filter;
  FusionWeights weights;
};

// The narrative kinds "evidence", "fact", "reflection" and recency switched off.
RecallOptions default_recall_options();

// Always sets the weights; kinds, graph, now and filter only when the options carry
// them (an empty kinds list keeps the request's).
RecallRequest apply_recall_options(RecallRequest request, const RecallOptions& options);
// Each replaces its field, an empty kinds list included.
RecallRequest with_kinds(RecallRequest request, std::vector<std::string> kinds);
RecallRequest with_payload_filter(RecallRequest request, sql::JsonTree filter);
RecallRequest with_graph_scope(RecallRequest request, GraphScope scope);

}  // namespace keldorn::mem
