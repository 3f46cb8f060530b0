/*
 * Joins a derived table to the rows so far in two phases: first its query runs and its rows are
 * buffered, then outer and inner rows are combined. The item's names and width, which the second
 * phase needs for its layout, are settled in between. A query that reads outer columns gets one
 * buffered list per outer row, at the same index; otherwise one list serves them all. The outer
 * rows are consumed, and an error or interruption returns no partial result.
 */
#include "keldorn-sql/executor/join/lateral_join.h"

#include <algorithm>
#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/correlated/outer_refs.h"
#include "keldorn-sql/executor/helpers/derived_column_names.h"
#include "keldorn-sql/executor/helpers/execute_query.h"
#include "keldorn-sql/executor/helpers/infer_output_collations.h"
#include "keldorn-sql/executor/join/join_output_limit.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/condition_truth.h"

namespace keldorn::sql {
namespace {

// The item's columns under these names, with the collations its select list gives them.
std::vector<ColumnSchema> named_columns(const Catalog& catalog, const CteScope& ctes,
                                        const DerivedTable& derived,
                                        const std::vector<std::string>& names) {
  std::vector<ColumnSchema> columns;
  const std::vector<std::uint8_t> collations =
      infer_output_collations(catalog, derived.query.body, ctes, names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    ColumnSchema c;
    c.name = names[i];
    c.position = static_cast<std::uint16_t>(i);
    // A value above 2 is not cast; the column keeps its default collation.
    if (collations[i] <= 2) c.collation = static_cast<Collation>(collations[i]);
    columns.push_back(std::move(c));
  }
  return columns;
}

// The first run fills `names` and later runs leave them, so all outer rows share one set of column
// names.
SqlResult<std::vector<Row>> run_query(const TableReader& from, const Catalog& catalog,
                                      const CteScope& ctes, const SelectQuery& query,
                                      const SelectQuery& written,
                                      std::optional<std::vector<std::string>>& names) {
  // Each run works on its own copy of the scope, so the caller's stays as it was for the next
  // outer row.
  CteScope scope = ctes;
  auto result = execute_with_ctes(from, catalog, query, scope);
  if (!result) return std::unexpected(std::move(result.error()));
  QueryResult rows = as_query_result(std::move(*result));
  // Binding turns an outer column into a value, so the names come from the text.
  if (!names) names = derived_column_names(written.body, std::move(rows.columns));
  return std::move(rows.rows);
}

}  // namespace

std::vector<ColumnSchema> lateral_columns(const Catalog& catalog, const CteScope& ctes,
                                          const DerivedTable& derived) {
  return named_columns(catalog, ctes, derived, text_column_names(catalog, ctes, derived.query));
}

SqlResult<LateralResult> join_lateral(const TableReader& from, const Catalog& catalog,
                                      const CteScope& ctes, LateralOuter outer,
                                      const DerivedTable& derived, JoinType join_type,
                                      const std::optional<Expr>& on) {
  BindEnvironment env{&catalog, &ctes, outer.scope, from.cancel()};
  SelectQuery unbound = derived.query;
  auto reads = outer_refs_of_query(env, unbound);
  if (!reads) return std::unexpected(std::move(reads.error()));
  const bool correlated = !reads->empty();

  std::optional<std::vector<std::string>> names;
  std::vector<Row> once;
  // This run happens even when there are no outer rows, so its errors still surface and its result
  // can name the columns.
  if (!correlated) {
    auto rows = run_query(from, catalog, ctes, derived.query, derived.query, names);
    if (!rows) return std::unexpected(std::move(rows.error()));
    once = std::move(*rows);
  }
  std::vector<std::vector<Row>> per_outer;
  per_outer.reserve(correlated ? outer.rows.size() : 0);
  for (std::size_t i = 0; correlated && i < outer.rows.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(from.cancel())) {
      return std::unexpected(interrupted_error());
    }
    // Binding puts this row's values into the query, so each row starts from a fresh copy; a
    // reused one would keep the first row's values.
    SelectQuery bound = derived.query;
    auto bind = outer_refs_of_query(env, bound, std::span<const Value>(outer.rows[i]));
    if (!bind) return std::unexpected(std::move(bind.error()));
    auto rows = run_query(from, catalog, ctes, bound, derived.query, names);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
    // An empty result is stored too, which keeps the lists in step with outer.rows.
    per_outer.push_back(std::move(*rows));
  }
  // Names are still unset here only when the query is correlated and there were no outer rows, so
  // that nothing ran.
  if (!names) names = text_column_names(catalog, ctes, derived.query);

  LateralResult out;
  out.columns = named_columns(catalog, ctes, derived, *names);

  const std::size_t width = outer.layout.size() + out.columns.size();
  // Only an ON condition reads the combined layout by name; a chain of LATERAL items
  // without one builds no map of the columns before each item.
  ColumnMap map;
  if (on) {
    std::vector<ColumnSchema> combined(outer.layout.begin(), outer.layout.end());
    const std::string qualifier = base::ascii_lower(derived.alias);
    for (const ColumnSchema& c : out.columns) {
      ColumnSchema q = c;
      q.name = qualifier + "." + c.name;
      // Positions continue after the outer columns: with an outer layout of 3 columns, the item's
      // first gets position 3, its place in the combined row.
      q.position = static_cast<std::uint16_t>(combined.size());
      combined.push_back(std::move(q));
    }
    map = build_column_map(combined);
  }
  const bool pad = join_type == JoinType::Left;
  const JoinOutputLimit limit(width);
  std::size_t emitted = 0;
  for (std::size_t i = 0; i < outer.rows.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(from.cancel())) {
      return std::unexpected(interrupted_error());
    }
    const std::vector<Row>& inner = correlated ? per_outer[i] : once;
    bool kept = false;
    for (const Row& right : inner) {
      // Counts the pairs tried, not the rows kept, so a condition that rejects nearly everything
      // is still interrupted in time.
      if (++emitted % 256 == 0 && buffer::is_cancelled(from.cancel())) {
        return std::unexpected(interrupted_error());
      }
      // A copy, because the same outer row may meet further inner rows or need padding below.
      Row row = outer.rows[i];
      row.insert(row.end(), right.begin(), right.end());
      row.resize(width);
      if (on) {
        EvalContext context;
        context.columns = &map;
        context.row = row;
        context.cancel = from.cancel();
        auto value = eval_expr(*on, EvalCall{context});
        if (!value) return std::unexpected(std::move(value.error()));
        if (!condition_truth(*value)) continue;
      }
      if (auto admitted = limit.admit_one_more(out.rows.size()); !admitted) {
        return std::unexpected(std::move(admitted.error()));
      }
      kept = true;
      out.rows.push_back(std::move(row));
    }
    if (!kept && pad) {
      // No joined row was kept for this outer row and its turn is over, so its values can be
      // moved; the resize appends the NULLs.
      Row row = std::move(outer.rows[i]);
      row.resize(width);
      out.rows.push_back(std::move(row));
    }
  }
  if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
  return out;
}

}  // namespace keldorn::sql
