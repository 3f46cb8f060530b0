/*
 * Builds the statement by growing a parameter list and a condition list together: a value is
 * pushed first and the placeholder that comes back goes into its condition, so number and position
 * cannot drift apart. The query vector and the region id must be the first two pushes, as the text
 * names them $1 and $2 outright.
 */
#include "keldorn-mem/plaintext/recall_candidate_query.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "keldorn-mem/ranking/candidate_pool.h"
#include "keldorn-sql/json/json_writer.h"

namespace keldorn::mem {

namespace {

// Adds the value and answers its placeholder, "$" and the list's new length.
std::string push_parameter(std::vector<sql::Value>& parameters, sql::Value value) {
  parameters.push_back(std::move(value));
  // The size is read after the push, so the first value gets $1 and not $0.
  return fmt::format("${}", parameters.size());
}

}  // namespace

std::string_view distance_operator(DistanceMetric metric) {
  switch (metric) {
    case DistanceMetric::L2:
      return "<->";
    case DistanceMetric::InnerProduct:
      return "<#>";
    case DistanceMetric::Cosine:
      break;
  }
  return "<=>";
}

SqlStatement plaintext_candidate_query(const CandidateQueryInput& input) {
  SqlStatement statement;
  std::vector<sql::Value>& parameters = statement.parameters;
  push_parameter(parameters, sql::Value::vector(input.query_vector));
  push_parameter(parameters, sql::Value::integer(input.region_id));
  std::vector<std::string> conditions = {"region_id = $2"};
  // Without this test an empty list would give "kind IN ()" rather than let every kind through.
  if (!input.kinds.empty()) {
    std::vector<std::string> placeholders;
    placeholders.reserve(input.kinds.size());
    for (const std::string& kind : input.kinds) {
      placeholders.push_back(push_parameter(parameters, sql::Value::text(kind)));
    }
    conditions.push_back(fmt::format("kind IN ({})", fmt::join(placeholders, ", ")));
  }
  if (input.payload_filter != nullptr) {
    const std::string filter = sql::json_text(*input.payload_filter);
    conditions.push_back(fmt::format("payload @> CAST({} AS JSONB)",
                                     push_parameter(parameters, sql::Value::text(filter))));
  }
  // The number depends on the filters before it: $3 without them, $6 after two kinds and a payload
  // filter.
  conditions.push_back(fmt::format("(expires_at IS NULL OR expires_at > {})",
                                   push_parameter(parameters, sql::Value::timestamp(input.now))));
  // The operator is one argument used twice, so the distance selected and the distance ordered by
  // stay the same expression.
  statement.text = fmt::format(
      "SELECT id, kind, CAST(payload AS TEXT), text_content, score, confidence, created_at, "
      "expires_at, embedding {0} $1, 0.0, immutable FROM {1} WHERE {2} ORDER BY embedding {0} $1 "
      "LIMIT {3}",
      distance_operator(input.metric), input.atoms_table, fmt::join(conditions, " AND "),
      input.limit != 0 ? input.limit : candidate_pool(input.k));
  return statement;
}

}  // namespace keldorn::mem
