// The request of a fetch and the filter clauses both kinds of region build from it. A
// clause carries its value as a `$n` parameter numbered by its place in the list, $1
// being the region id; the creation-time range and the expiry test read the same on
// either kind, the rest of each kind's clauses is its own. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::mem {

struct FetchRequest {
  std::optional<std::string> kind = std::nullopt;
  std::optional<sql::JsonTree> payload_filter = std::nullopt;
  std::optional<std::int64_t> after_id = std::nullopt;
  // Inclusive lower and exclusive upper bound on created_at, microseconds since 1970.
  std::optional<std::int64_t> created_from = std::nullopt;
  std::optional<std::int64_t> created_before = std::nullopt;
  std::uint64_t limit = 0;
  bool newest = false;
};

struct FetchClauses {
  explicit FetchClauses(std::int64_t region_id) : params{sql::Value::integer(region_id)} {}

  // Appends `value` and the clause `format`, whose one `{}` becomes its number.
  void add(std::string_view format, sql::Value value);

  std::vector<sql::Value> params;
  std::string text;
};

// " AND created_at >= $n" and " AND created_at < $n" for the bounds the request has, then
// always " AND (expires_at IS NULL OR expires_at > $n)" with `now`.
void add_created_and_live_clauses(FetchClauses& clauses, const FetchRequest& request,
                                  std::int64_t now);

}  // namespace keldorn::mem
