/*
 * Produces a view's rows by parsing and executing its stored SQL, then settles the column names
 * and collations. materialize_view_rows takes a nesting level before any parsing, so a view body
 * that reads further views comes back through the same per-thread counter. Names are settled in
 * two steps, first dropping qualifiers and then laying the view's aliases over them, so an alias
 * wins.
 */
#include "keldorn-sql/executor/correlated/view_query.h"

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/execute_query.h"
#include "keldorn-sql/executor/helpers/infer_output_collations.h"
#include "keldorn-sql/parser/sql_parse.h"

namespace keldorn::sql {
namespace {

thread_local std::uint32_t view_nesting = 0;

// One level of view nesting on this thread, given back on every return.
class ViewNestingLevel {
 public:
  ViewNestingLevel() { ++view_nesting; }
  ~ViewNestingLevel() { --view_nesting; }
  ViewNestingLevel(const ViewNestingLevel&) = delete;
  ViewNestingLevel& operator=(const ViewNestingLevel&) = delete;
  // The level being tested is already counted, so the 32nd nested view still runs and the 33rd
  // fails.
  bool too_deep() const { return view_nesting > kMaxViewNesting; }
};

SqlResult<ViewRows> view_source_rows(const TableReader& from, const Catalog& catalog,
                                       const ViewDef& view) {
  auto parsed = parse_statement(view.sql, true);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const auto* query = parsed->get_if<SelectQuery>();
  if (query == nullptr)
    return std::unexpected(SqlError::invalid_value("view body is not a SELECT"));
  // The view sees its own WITH list only, never the calling statement's.
  CteScope scope;
  auto outcome = execute_with_ctes(from, catalog, *query, scope);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  auto* rows = std::get_if<QueryResult>(&outcome->node);
  if (rows == nullptr) {
    return std::unexpected(SqlError::invalid_value("view query did not return results"));
  }
  ViewRows out;
  out.result = std::move(*rows);
  unqualify_column_names(*query, out.result.columns);
  // Aliases apply by position up to the shorter list: names a, b, c with aliases x, y become x, y,
  // c.
  for (std::size_t i = 0; i < view.column_aliases.size() && i < out.result.columns.size(); ++i) {
    out.result.columns[i] = view.column_aliases[i];
  }
  out.collations =
      infer_output_collations(catalog, query->body, CteScope{}, out.result.columns.size());
  return out;
}

}  // namespace

void unqualify_column_names(const SelectQuery& query, std::vector<std::string>& names) {
  const auto* block = std::get_if<Box<SelectStmt>>(&query.body.node);
  if (block == nullptr || !*block) return;
  const std::vector<SelectItem>& items = (*block)->columns;
  for (const SelectItem& item : items) {
    // A star item can expand to several columns, after which item i no longer lines up with name
    // i, so one such item leaves all names alone.
    if (item.kind != SelectItem::Kind::Expr) return;
  }
  for (std::size_t i = 0; i < items.size() && i < names.size(); ++i) {
    const auto* column = items[i].expr.get_if<Expr::QualifiedColumn>();
    if (column != nullptr && !items[i].alias) names[i] = column->column;
  }
}

SqlResult<ViewRows> materialize_view_rows(const TableReader& from, const Catalog& catalog,
                                          const ViewDef& view) {
  // Declared before the check so that its destructor gives the level back on the failure path too.
  ViewNestingLevel level;
  if (level.too_deep()) return std::unexpected(SqlError::circular_view_reference(view.name));
  return view_source_rows(from, catalog, view);
}

}  // namespace keldorn::sql
