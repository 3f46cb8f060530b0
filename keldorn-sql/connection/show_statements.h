// The SHOW forms the grammar lacks, recognised on the trimmed, lower-cased text and
// turned into queries on the system tables: SHOW TRIGGERS, SHOW TRIGGERS ON table and
// SHOW MATERIALIZED VIEWS. The table name is bound as a parameter, never spliced into
// the query text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct RewrittenShow {
  std::string sql;
  std::vector<Value> params;
};

std::optional<RewrittenShow> rewrite_show_statement(std::string_view sql);

}  // namespace keldorn::sql
