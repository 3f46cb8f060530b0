#include "keldorn-sql/executor/correlated/from_items.h"

#include <algorithm>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/correlated/apply_subqueries.h"
#include "keldorn-sql/executor/correlated/correlated_applier.h"
#include "keldorn-sql/executor/correlated/outer_refs.h"
#include "keldorn-sql/executor/correlated/prepare_subqueries.h"
#include "keldorn-sql/executor/correlated/run_subquery.h"
#include "keldorn-sql/executor/correlated/select_on_rows.h"
#include "keldorn-sql/executor/correlated/select_with_subqueries.h"
#include "keldorn-sql/executor/correlated/subquery_analysis.h"
#include "keldorn-sql/executor/correlated/view_query.h"
#include "keldorn-sql/executor/helpers/derived_column_names.h"
#include "keldorn-sql/executor/helpers/execute_query.h"
#include "keldorn-sql/executor/helpers/infer_output_collations.h"
#include "keldorn-sql/executor/helpers/join_sources.h"
#include "keldorn-sql/executor/helpers/table_function_rows.h"
#include "keldorn-sql/executor/join/execute_join.h"
#include "keldorn-sql/executor/join/keys/join_key_extraction.h"
#include "keldorn-sql/executor/join/lateral_join.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/relation/relation_schema.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/system_tables/register_system_tables.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {
namespace {

struct FromItem {
  std::string label;    // alias, else the name as written, lower case
  std::string written;  // the table name as written, lower case; empty for a derived table
  ProducedRows produced;
};

SqlResult<FromItem> derived_item(const TableReader& from, const Catalog& catalog,
                                 const CteScope& ctes, const DerivedTable& derived) {
  CteScope scope = ctes;
  auto result = execute_with_ctes(from, catalog, derived.query, scope);
  if (!result) return std::unexpected(std::move(result.error()));
  QueryResult rows = as_query_result(std::move(*result));
  rows.columns = derived_column_names(derived.query.body, std::move(rows.columns));
  std::vector<std::uint8_t> collations =
      infer_output_collations(catalog, derived.query.body, scope, rows.columns.size());
  FromItem item;
  item.label = ascii_lower(derived.alias);
  for (std::size_t i = 0; i < rows.columns.size(); ++i) {
    ColumnSchema c;
    c.name = rows.columns[i];
    c.position = static_cast<std::uint16_t>(i);
    if (collations[i] != kNoCollationByte) c.collation = static_cast<Collation>(collations[i]);
    item.produced.columns.push_back(std::move(c));
  }
  item.produced.rows = std::move(rows.rows);
  return item;
}

// A view answers to its alias, else its name, like a table; its columns carry the
// collations its body gives them.
SqlResult<FromItem> view_item(const TableReader& from, const Catalog& catalog, const ViewDef& view,
                              const std::string& name, const std::optional<std::string>& alias) {
  auto rows = materialize_view_rows(from, catalog, view);
  if (!rows) return std::unexpected(std::move(rows.error()));
  FromItem item;
  item.label = normalize_identifier(name, alias);
  item.written = ascii_lower(name);
  for (std::size_t i = 0; i < rows->result.columns.size(); ++i) {
    ColumnSchema c;
    c.name = rows->result.columns[i];
    c.position = static_cast<std::uint16_t>(i);
    if (i < rows->collations.size() && rows->collations[i] != kNoCollationByte) {
      c.collation = static_cast<Collation>(rows->collations[i]);
    }
    item.produced.columns.push_back(std::move(c));
  }
  item.produced.rows = std::move(rows->result.rows);
  return item;
}

// A name no table or view claims: a system table's rows, computed now, or the
// unknown-table error.
SqlResult<FromItem> system_table_item(const TableReader& from, const Catalog& catalog,
                                      const std::string& name,
                                      const std::optional<std::string>& alias) {
  const SystemTable* system = lookup_system_table(catalog, ascii_lower(name));
  if (system == nullptr) return std::unexpected(SqlError::table_not_found(name));
  auto rows = system->rows(catalog, from.cancel());
  if (!rows) return std::unexpected(std::move(rows.error()));
  FromItem item;
  item.label = normalize_identifier(name, alias);
  item.written = ascii_lower(name);
  for (std::size_t i = 0; i < rows->columns.size(); ++i) {
    ColumnSchema c;
    c.name = std::move(rows->columns[i]);
    c.position = static_cast<std::uint16_t>(i);
    item.produced.columns.push_back(std::move(c));
  }
  item.produced.rows = std::move(rows->rows);
  return item;
}

// A WITH entry of that name hides a table or view: the scope is consulted first.
SqlResult<FromItem> table_item(const TableReader& from, const Catalog& catalog,
                               const CteScope& ctes, const std::string& name,
                               const std::optional<std::string>& alias) {
  std::string lower = ascii_lower(name);
  if (const MaterializedCte* entry = ctes.find(lower)) {
    auto schema = build_relation_schema(name, entry->columns, entry->collations);
    if (!schema) return std::unexpected(std::move(schema.error()));
    auto rows = clone_rows_interruptible(entry->rows, from.cancel());
    if (!rows) return std::unexpected(std::move(rows.error()));
    FromItem item;
    item.label = normalize_identifier(name, alias);
    item.written = lower;
    item.produced.columns = std::move(schema->columns);
    item.produced.rows = std::move(*rows);
    return item;
  }
  const TableSchema* table = get_table_ci(catalog, lower);
  if (table == nullptr) {
    if (const ViewDef* view = get_view(catalog, lower))
      return view_item(from, catalog, *view, name, alias);
    return system_table_item(from, catalog, name, alias);
  }
  auto rows = read_table_rows(from, *table, ScanPlan{});
  if (!rows) return std::unexpected(std::move(rows.error()));
  FromItem item;
  item.label = normalize_identifier(name, alias);
  item.written = lower;
  item.produced.columns = table->columns;
  item.produced.rows = std::move(*rows);
  return item;
}

// A table function's rows under its alias, else its name in lower case.
SqlResult<FromItem> function_item(const TableReader& from, const Catalog& catalog,
                                  const FromSource& source) {
  auto produced = table_function_rows(source, catalog, from.cancel());
  if (!produced) return std::unexpected(std::move(produced.error()));
  FromItem item;
  item.label = normalize_identifier(source.name, source.alias);
  for (std::size_t i = 0; i < produced->columns.size(); ++i) {
    ColumnSchema c;
    c.name = std::move(produced->columns[i]);
    c.position = static_cast<std::uint16_t>(i);
    item.produced.columns.push_back(std::move(c));
  }
  item.produced.rows = std::move(produced->rows);
  return item;
}

// Where one statement's FROM items come from: the reader it reads through (a snapshot,
// or the write transaction, seeing its own rows), its catalog and its WITH scope.
struct SourceProvider {
  const TableReader& from;
  const Catalog& catalog;
  const CteScope& ctes;

  // A derived table's rows: its query run where the statement reads.
  SqlResult<FromItem> run_subquery(const DerivedTable& derived) const {
    return derived_item(from, catalog, ctes, derived);
  }
  // A named item: a WITH entry, a stored table, a view or a system table.
  SqlResult<FromItem> scan_named_source(const std::string& name,
                                        const std::optional<std::string>& alias) const {
    return table_item(from, catalog, ctes, name, alias);
  }
  SqlResult<FromItem> scan_from_item(const FromSource& source) const {
    if (reads_table_function(source)) return function_item(from, catalog, source);
    if (source.derived) return run_subquery(*source.derived);
    return scan_named_source(source.name, source.alias);
  }
};

// The names each source answers to in the joined row: its label, and the name as
// written unless another source could claim it too.
// The joined row's scope, grown one item at a time in FROM order: each item under its
// label, and under its table name as written too while no other item of the scope has
// that label or written name. An item added later may take the written name from one
// already in, never give it back, so each item's names change at most once and the
// scope of a long FROM list costs its length.
class JoinedRowScope {
 public:
  void add(const FromItem& item) {
    const std::string& written = item.written;
    for (const std::string* met : {&item.label, &written}) {
      if (met->empty()) continue;
      auto holders = written_holders_.find(*met);
      if (holders == written_holders_.end()) continue;
      for (std::size_t source : holders->second) {
        std::vector<std::string>& names = scope_.sources[source].names;
        names.erase(std::remove(names.begin(), names.end(), *met), names.end());
      }
      written_holders_.erase(holders);
    }
    const bool own = !written.empty() && written != item.label && !names_met_.contains(written);
    names_met_.insert(item.label);
    if (!written.empty()) names_met_.insert(written);
    std::vector<std::string> names{item.label};
    if (own) {
      names.push_back(written);
      written_holders_[written].push_back(scope_.sources.size());
    }
    add_scope_source(scope_, std::move(names), item.produced.columns);
  }

  const CorrelationScope& scope() const { return scope_; }

 private:
  CorrelationScope scope_;
  std::unordered_set<std::string> names_met_;  // labels and written names added so far
  // Written names the scope holds, with the sources holding them.
  std::unordered_map<std::string, std::vector<std::size_t>> written_holders_;
};

CorrelationScope joined_row_scope(std::span<const FromItem> items) {
  JoinedRowScope scope;
  for (const FromItem& item : items) scope.add(item);
  return scope.scope();
}

void append_layout(std::vector<ColumnSchema>& layout, const FromItem& item) {
  append_qualified_columns(layout, item.label, item.produced.columns);
}

// A JOIN condition's subqueries run once, before the join; one that reads a joined row
// is refused.
SqlResult<void> prepare_join_subqueries(const BindEnvironment& env,
                                        const InnerSubqueryRunner& runner,
                                        std::optional<Expr>& on) {
  if (!on || !contains_subquery(*on)) return {};
  auto reads = subqueries_read_scope(env, *on);
  if (!reads) return std::unexpected(std::move(reads.error()));
  if (*reads) {
    return std::unexpected(
        SqlError::unsupported("a subquery in a JOIN condition that reads a joined row"));
  }
  SubqueryRunner once = standard_runner(runner);
  auto applied = apply_subqueries(*on, once);
  if (!applied) return std::unexpected(std::move(applied.error()));
  *on = std::move(*applied);
  return {};
}

// The layout of every FROM item, each column named "label.column".
std::vector<ColumnSchema> whole_layout(std::span<const FromItem> items) {
  std::vector<ColumnSchema> layout;
  for (const FromItem& item : items) append_layout(layout, item);
  return layout;
}

// One join keyed so far, as it was keyed: the widths it joined and the WHERE conjuncts
// its keys took.
struct KeyedJoin {
  std::size_t join = 0;
  std::size_t left_width = 0;
  std::size_t right_width = 0;
  JoinKeySpec spec;
};

// Whether every join keyed so far takes the same keys from `where` in `whole`.
bool keys_hold(std::span<const KeyedJoin> keyed, std::span<const JoinClause> joins,
               std::span<const std::vector<const Expr*>> taken, const Expr& where,
               std::span<const ColumnSchema> layout, const ColumnMap& whole) {
  for (const KeyedJoin& k : keyed) {
    const ColumnMap joined = build_column_map(layout.first(k.left_width + k.right_width));
    std::vector<const Expr*> again;
    const JoinKeySpec spec =
        join_clause_keys(joins[k.join], &where, joined, whole, k.left_width, k.right_width, &again);
    if (spec != k.spec || again != taken[k.join]) return false;
  }
  return true;
}

// FROM items joined left to right, so that a LATERAL item sees the rows joined before
// it. The other items are produced first and a LATERAL item stands in the layout with
// the columns its text gives it, so the WHERE clause's equalities key the comma items in
// the whole FROM layout, as they do where no item is LATERAL. A run that names its
// columns otherwise (or names those the text does not tell) re-resolves the keys taken
// so far; should one change, the items are joined again without WHERE keys.
SqlResult<QueryResult> select_over_lateral_items(const SourceProvider& provider,
                                                 const SelectStmt& select, const FromSource& first,
                                                 bool where_keys) {
  const TableReader& from = provider.from;
  const Catalog& catalog = provider.catalog;
  const CteScope& ctes = provider.ctes;
  std::vector<FromItem> items;
  items.reserve(select.joins.size() + 1);
  auto produced = provider.scan_from_item(first);
  if (!produced) return std::unexpected(std::move(produced.error()));
  items.push_back(std::move(*produced));
  for (const JoinClause& join : select.joins) {
    if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
    if (join.table.derived && join.table.derived->lateral) {
      FromItem item;
      item.label = ascii_lower(join.table.derived->alias);
      // Columns the text does not tell stand as none until the run names them.
      item.produced.columns = lateral_columns(catalog, ctes, *join.table.derived);
      items.push_back(std::move(item));
      continue;
    }
    auto next = provider.scan_from_item(join.table);
    if (!next) return std::unexpected(std::move(next.error()));
    items.push_back(std::move(*next));
  }
  ColumnMap whole = build_column_map(whole_layout(items));

  // The layout joined so far, its name map and its scope grow item by item.
  std::vector<ColumnSchema> layout;
  append_layout(layout, items[0]);
  ColumnMap map = build_column_map(layout);
  auto grow_layout = [&](const FromItem& item) {
    const std::size_t joined_width = layout.size();
    append_layout(layout, item);
    map.extend(std::span<const ColumnSchema>(layout).subspan(joined_width));
  };
  JoinedRowScope joined_scope;
  joined_scope.add(items[0]);
  std::vector<Row> rows = std::move(items[0].produced.rows);
  InnerSubqueryRunner runner = subquery_runner_for(from, catalog, ctes);
  SelectStmt stmt = select;
  const Expr* where = where_keys && stmt.where_clause ? &*stmt.where_clause : nullptr;
  std::vector<std::vector<const Expr*>> taken(stmt.joins.size());
  std::vector<KeyedJoin> keyed;
  for (std::size_t i = 0; i < stmt.joins.size(); ++i) {
    if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
    JoinClause& join = stmt.joins[i];
    FromItem& item = items[i + 1];
    const bool lateral = join.table.derived && join.table.derived->lateral;
    // A LATERAL item's condition sees the items before it; any other's, its own too.
    if (!lateral) joined_scope.add(item);
    const CorrelationScope& scope = joined_scope.scope();
    BindEnvironment env{&catalog, &ctes, &scope, from.cancel()};
    if (auto prepared = prepare_join_subqueries(env, runner, join.on_clause); !prepared) {
      return std::unexpected(std::move(prepared.error()));
    }
    if (lateral) {
      LateralOuter outer{std::move(rows), layout, &scope};
      auto joined = join_lateral(from, catalog, ctes, std::move(outer), *join.table.derived,
                                 join.join_type, join.on_clause);
      if (!joined) return std::unexpected(std::move(joined.error()));
      const bool renamed = !std::equal(
          joined->columns.begin(), joined->columns.end(), item.produced.columns.begin(),
          item.produced.columns.end(),
          [](const ColumnSchema& a, const ColumnSchema& b) { return a.name == b.name; });
      item.produced.columns = std::move(joined->columns);
      grow_layout(item);
      joined_scope.add(item);
      rows = std::move(joined->rows);
      if (where != nullptr && renamed) {
        whole = build_column_map(whole_layout(items));
        if (!keys_hold(keyed, stmt.joins, taken, *where, layout, whole)) {
          return select_over_lateral_items(provider, select, first, false);
        }
      }
      continue;
    }
    const std::size_t left_width = layout.size();
    const std::size_t right_width = item.produced.columns.size();
    grow_layout(item);
    const JoinKeySpec spec =
        join_clause_keys(join, where, map, whole, left_width, right_width, &taken[i]);
    if (where != nullptr) keyed.push_back(KeyedJoin{i, left_width, right_width, spec});
    JoinInputs in;
    in.join_type = join.join_type;
    in.on = &join.on_clause;
    in.joined_columns = &map;
    in.left_width = left_width;
    in.right_width = right_width;
    auto joined_rows =
        execute_join(std::move(rows), item.produced.rows, in, spec, JoinOrdering{}, from.cancel());
    if (!joined_rows) return std::unexpected(std::move(joined_rows.error()));
    rows = std::move(*joined_rows);
    item.produced.rows = {};
  }
  // The joined rows are judged by the conjuncts the keys left undecided.
  const std::vector<const Expr*> decided = where_conjuncts_decided(stmt.joins, taken);
  if (!decided.empty()) stmt.where_clause = where_without(*where, decided);

  RowsStatement statement{&catalog, &ctes, from.cancel(), runner};
  return execute_select_on_rows(statement, std::move(stmt), joined_scope.scope(),
                                ProducedRows{std::move(rows), std::move(layout)});
}

// The FROM items in FROM order: the first, then the table reference of each JOIN entry.
SqlResult<std::vector<FromItem>> build_join_sources(const SourceProvider& provider,
                                                    const SelectStmt& select,
                                                    const FromSource& first) {
  std::vector<FromItem> items;
  items.reserve(select.joins.size() + 1);
  auto produced = provider.scan_from_item(first);
  if (!produced) return std::unexpected(std::move(produced.error()));
  items.push_back(std::move(*produced));
  for (const JoinClause& join : select.joins) {
    auto next = provider.scan_from_item(join.table);
    if (!next) return std::unexpected(std::move(next.error()));
    items.push_back(std::move(*next));
  }
  return items;
}

// The sources joined left-deep in FROM order, each ON condition's subqueries run once or,
// under CASE or COALESCE, for the joined rows that reach them; then the SELECT over the
// joined rows.
SqlResult<QueryResult> eval_join_condition(const SourceProvider& provider, const SelectStmt& select,
                                           std::vector<FromItem> items) {
  const TableReader& from = provider.from;
  const Catalog& catalog = provider.catalog;
  const CteScope& ctes = provider.ctes;
  CorrelationScope scope = joined_row_scope(items);
  const bool joined = !select.joins.empty();
  std::vector<ColumnSchema> layout;
  for (const FromItem& item : items) {
    for (const ColumnSchema& c : item.produced.columns) {
      ColumnSchema out = c;
      if (joined) out.name = item.label + "." + c.name;
      out.position = static_cast<std::uint16_t>(layout.size());
      layout.push_back(std::move(out));
    }
  }

  InnerSubqueryRunner runner = subquery_runner_for(from, catalog, ctes);
  SelectStmt stmt = select;
  SubquerySlots on_slots;
  on_slots.catalog = &catalog;
  on_slots.ctes = &ctes;
  on_slots.scope = scope;
  on_slots.cancel = from.cancel();
  on_slots.base = layout.size();
  BindEnvironment env{&catalog, &ctes, &scope, from.cancel()};
  for (JoinClause& join : stmt.joins) {
    if (!join.on_clause || !contains_subquery(*join.on_clause)) continue;
    auto reads = subqueries_read_scope(env, *join.on_clause);
    if (!reads) return std::unexpected(std::move(reads.error()));
    if (*reads) {
      return std::unexpected(
          SqlError::unsupported("a subquery in a JOIN condition that reads a joined row"));
    }
    if (has_lazy_subquery(*join.on_clause)) {
      if (auto r = prepare_subquery_exprs(on_slots, *join.on_clause); !r) {
        return std::unexpected(std::move(r.error()));
      }
      continue;
    }
    SubqueryRunner once = standard_runner(runner);
    auto applied = apply_subqueries(*join.on_clause, once);
    if (!applied) return std::unexpected(std::move(applied.error()));
    *join.on_clause = std::move(*applied);
  }
  CorrelatedApplier on_applier(on_slots, runner);

  std::vector<Row> rows = std::move(items[0].produced.rows);
  std::size_t left_width = items[0].produced.columns.size();
  const ColumnMap whole = build_column_map(layout);
  const Expr* where = stmt.where_clause ? &*stmt.where_clause : nullptr;
  std::vector<std::vector<const Expr*>> taken(stmt.joins.size());
  // The layout joined so far, grown by each right side's columns as it is joined.
  ColumnMap map = build_column_map(std::span<const ColumnSchema>(layout.data(), left_width));
  for (std::size_t i = 0; i < stmt.joins.size(); ++i) {
    const std::size_t right_width = items[i + 1].produced.columns.size();
    map.extend(std::span<const ColumnSchema>(layout).subspan(left_width, right_width));
    const JoinKeySpec spec =
        join_clause_keys(stmt.joins[i], where, map, whole, left_width, right_width, &taken[i]);
    JoinInputs in;
    in.join_type = stmt.joins[i].join_type;
    in.on = &stmt.joins[i].on_clause;
    in.joined_columns = &map;
    in.left_width = left_width;
    in.right_width = right_width;
    in.applier = on_slots.slots.empty() ? nullptr : &on_applier;
    auto joined_rows = execute_join(std::move(rows), items[i + 1].produced.rows, in, spec,
                                    JoinOrdering{}, from.cancel());
    if (!joined_rows) return std::unexpected(std::move(joined_rows.error()));
    rows = std::move(*joined_rows);
    left_width += right_width;
  }
  // The joined rows are judged by the conjuncts the keys left undecided.
  const std::vector<const Expr*> decided = where_conjuncts_decided(stmt.joins, taken);
  if (!decided.empty()) stmt.where_clause = where_without(*where, decided);

  RowsStatement statement{&catalog, &ctes, from.cancel(), runner};
  return execute_select_on_rows(statement, std::move(stmt), std::move(scope),
                                ProducedRows{std::move(rows), std::move(layout)});
}

// FROM items that are not all stored tables, or ON conditions whose subqueries wait for
// the joined rows: every item produced as rows, then joined.
SqlResult<QueryResult> execute_joins_with_subqueries(const SourceProvider& provider,
                                                     const SelectStmt& select,
                                                     const FromSource& first) {
  auto items = build_join_sources(provider, select, first);
  if (!items) return std::unexpected(std::move(items.error()));
  return eval_join_condition(provider, select, std::move(*items));
}

// One FROM item and subqueries: its rows answer as a table holding them would.
SqlResult<QueryResult> select_one_item_with_subqueries(const SourceProvider& provider,
                                                       const SelectStmt& select,
                                                       const FromSource& first) {
  auto item = provider.scan_from_item(first);
  if (!item) return std::unexpected(std::move(item.error()));
  TableParts parts;
  parts.name = ascii_lower(first.name);
  parts.columns = std::move(item->produced.columns);
  auto relation = build_physical_layout(std::move(parts));
  if (!relation) return std::unexpected(std::move(relation.error()));
  SourceRows source{first.name, std::move(*relation), std::move(item->produced.rows)};
  return select_source_rows_with_subqueries(provider.from, provider.catalog, select, provider.ctes,
                                            std::move(source));
}

}  // namespace

SqlResult<QueryResult> evaluate_from_items(const TableReader& from, const Catalog& catalog,
                                           const SelectStmt& select, const CteScope& ctes) {
  const SourceProvider provider{from, catalog, ctes};
  const FromSource first = first_from(select);
  if (select.from_subquery && select.from_subquery->lateral) {
    return std::unexpected(SqlError::unsupported("LATERAL is not allowed as the first FROM item"));
  }
  for (const JoinClause& join : select.joins) {
    if (join.table.derived && join.table.derived->lateral) {
      return select_over_lateral_items(provider, select, first, true);
    }
  }
  if (select.joins.empty() && select_contains_subquery(select)) {
    return select_one_item_with_subqueries(provider, select, first);
  }
  return execute_joins_with_subqueries(provider, select, first);
}

}  // namespace keldorn::sql
