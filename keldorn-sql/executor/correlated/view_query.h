// The rows of a view: its stored SELECT parsed again and run where the calling
// statement reads (a snapshot or the write transaction), in a WITH scope of its own,
// with the view's column aliases over the result's names and one collation byte per
// output column. Nothing is cached. Materialisations nest at most 32 deep on one
// thread: a view that names itself, however indirectly, fails with
// CircularViewReference instead of recursing without end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

inline constexpr std::uint32_t kMaxViewNesting = 32;

struct ViewRows {
  QueryResult result;
  std::vector<std::uint8_t> collations;
};

// A column the body reads as source.column without an alias is the view's column
// `column`: the qualifier names a source inside the body, which a reader of the view
// cannot see. Other names stay.
void unqualify_column_names(const SelectQuery& query, std::vector<std::string>& names);

// The view's rows, counted against the thread's nesting limit.
SqlResult<ViewRows> materialize_view_rows(const TableReader& from, const Catalog& catalog,
                                          const ViewDef& view);

}  // namespace keldorn::sql
