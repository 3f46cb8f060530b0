/*
 * Builds the filter clauses as SQL text and a parameter list that grow in step, so values are
 * bound rather than spliced into the text.
 */
#include "keldorn-mem/engine/fetch_request.h"

#include <fmt/format.h>

#include <utility>

namespace keldorn::mem {

void FetchClauses::add(std::string_view format, sql::Value value) {
  // Pushed before formatting so that size() is the new value's own number: with only the region id
  // held, the first clause added gets $2.
  params.push_back(std::move(value));
  text += fmt::format(fmt::runtime(format), params.size());
}

void add_created_and_live_clauses(FetchClauses& clauses, const FetchRequest& request,
                                  std::int64_t now) {
  if (request.created_from) {
    clauses.add(" AND created_at >= ${}", sql::Value::timestamp(*request.created_from));
  }
  if (request.created_before) {
    clauses.add(" AND created_at < ${}", sql::Value::timestamp(*request.created_before));
  }
  clauses.add(" AND (expires_at IS NULL OR expires_at > ${})", sql::Value::timestamp(now));
}

}  // namespace keldorn::mem
