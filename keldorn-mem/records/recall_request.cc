/*
 * Builds recall requests and lays options over them; each function takes the request by value and
 * returns the changed one, so calls can be chained.
 */
#include "keldorn-mem/records/recall_request.h"

#include <utility>

namespace keldorn::mem {

RecallRequest RecallRequest::for_query(std::string query, std::uint64_t k) {
  RecallRequest request;
  request.query = std::move(query);
  request.k = k;
  return request;
}

RecallOptions default_recall_options() {
  RecallOptions options;
  options.kinds = {"evidence", "fact", "reflection"};
  // The other three weights equal the FusionWeights defaults, and recency's share is not
  // redistributed: the sum is 0.8, not 1.
  options.weights =
      FusionWeights{.semantic = 0.45f, .keyword = 0.2f, .recency = 0.0f, .importance = 0.15f};
  return options;
}

RecallRequest apply_recall_options(RecallRequest request, const RecallOptions& options) {
  // Weights have no absent state, so even untouched options overwrite weights set on the request
  // earlier.
  request.weights = options.weights;
  if (!options.kinds.empty()) request.kinds = options.kinds;
  if (options.graph) request.graph = options.graph;
  if (options.now) request.now = options.now;
  if (options.payload_filter) request.payload_filter = options.payload_filter;
  return request;
}

RecallRequest with_kinds(RecallRequest request, std::vector<std::string> kinds) {
  request.kinds = std::move(kinds);
  return request;
}

RecallRequest with_payload_filter(RecallRequest request, sql::JsonTree filter) {
  request.payload_filter = std::move(filter);
  return request;
}

RecallRequest with_graph_scope(RecallRequest request, GraphScope scope) {
  request.graph = std::move(scope);
  return request;
}

}  // namespace keldorn::mem
