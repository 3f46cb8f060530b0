/*
 * Creates and drops materialized views, kept as a definition record plus an ordinary table that
 * holds the rows. Creation checks the name and the body, runs the body and derives a table schema
 * from the result, and only then creates and fills the table inside one all_or_nothing call.
 * Dropping calls itself for the materialized views that name the dropped one, and a set of keys
 * shared by the whole cascade stops a second visit. Both keep the transaction's records and the
 * in-memory catalog in step.
 */
#include "keldorn-sql/executor/matviews/materialized_views.h"

#include <fmt/format.h>

#include <set>

#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/ddl/catalog_records.h"
#include "keldorn-sql/executor/ddl/constraint_indexes.h"
#include "keldorn-sql/executor/ddl/drop_table.h"
#include "keldorn-sql/executor/ddl/index_trees.h"
#include "keldorn-sql/executor/ddl/relation_names.h"
#include "keldorn-sql/executor/ddl/table_definition.h"
#include "keldorn-sql/executor/ddl/view_definitions.h"
#include "keldorn-sql/executor/ddl/view_dependents.h"
#include "keldorn-sql/executor/matviews/matview_storage.h"
#include "keldorn-sql/parser/named_relations.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_relations.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-sql/schema/saved_catalog.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {
namespace {

SqlResult<std::vector<ColumnSchema>> matview_columns(const Catalog& catalog,
                                                     const SelectQuery& query,
                                                     const QueryResult& result) {
  const std::size_t m = result.columns.size();
  std::vector<Collation> collations =
      query_output_collations(CatalogRelations(catalog), CteColumnMap{}, query, m);
  std::vector<ColumnSchema> columns;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < m; ++i) {
    ColumnSchema column;
    column.name = ascii_lower(result.columns[i]);
    // Names are compared in lower case, so a body that yields `A` and `a` is refused; the error
    // shows the second name as the body spelled it.
    if (!seen.insert(column.name).second) {
      return std::unexpected(SqlError::duplicate_column(result.columns[i]));
    }
    column.data_type = DataType::of(ValueTag::Text);
    // Only the first usable value decides: for NULL, 7, 2.5 the column takes the type of 7, and
    // later rows are not looked at. A vector also gives its length, so a first value of 3 elements
    // makes a vector column of dimension 3.
    for (const Row& row : result.rows) {
      if (row.size() <= i || row[i].is_null()) continue;
      const Value& v = row[i];
      column.data_type = v.tag() == ValueTag::Vector
                             ? DataType::vector(static_cast<std::uint16_t>(v.as_vector().size()))
                             : DataType::of(v.tag());
      break;
    }
    // Column 0 becomes the primary key of the storage table, so it alone refuses NULL.
    column.nullable = i != 0;
    column.position = static_cast<std::uint16_t>(i);
    // Interval columns take one fixed collation whatever the query says; the others take the
    // query's, or Binary past the end of its list.
    column.collation = column.data_type.tag == ValueTag::Interval
                           ? static_cast<Collation>(3)
                           : (i < collations.size() ? collations[i] : Collation::Binary);
    columns.push_back(std::move(column));
  }
  return columns;
}

// The views and other materialized views whose bodies name the materialized view.
struct MatviewDependents {
  std::vector<std::string> views;
  std::vector<std::string> matviews;
};

// Finds dependents by parsing the stored bodies again and looking for the lower-case key among the
// relations they name. The result is sorted by name, which fixes the order of both the refusal
// message and the cascade.
MatviewDependents matview_dependents(const Catalog& catalog, const std::string& key) {
  MatviewDependents out;
  out.views = views_naming(catalog, key);
  for (const auto& [name, matview] : catalog.matviews) {
    if (name == key) continue;
    auto parsed = parse_statement(matview.sql, true);
    const auto* query = parsed ? parsed->get_if<SelectQuery>() : nullptr;
    if (query != nullptr && named_relations(*query).contains(key)) {
      out.matviews.push_back(matview.name);
    }
  }
  std::sort(out.matviews.begin(), out.matviews.end());
  return out;
}

// Drops one view and, with CASCADE, what names it first. `dropping` holds the keys of the views
// already begun in this statement and must be the same set through the whole recursion.
SqlResult<ExecutionResult> drop_matview(txn::WriteTxn& txn, Catalog& catalog,
                                        const DropMatviewStmt& drop,
                                        std::set<std::string>& dropping) {
  const std::string key = ascii_lower(drop.name);
  const MatviewDef* def = get_matview(catalog, key);
  if (def == nullptr) {
    if (drop.if_exists) return ExecutionResult::ok();
    return std::unexpected(SqlError::table_not_found(drop.name));
  }
  // Copied, because `def` points into the catalog and this view's entry is erased before its
  // storage table is dropped.
  const std::string storage = def->storage_table;
  dropping.insert(key);
  MatviewDependents dependents = matview_dependents(catalog, key);
  if (!drop.cascade && (!dependents.views.empty() || !dependents.matviews.empty())) {
    std::vector<std::string> listed;
    for (const std::string& v : dependents.views) listed.push_back(fmt::format("view '{}'", v));
    for (const std::string& m : dependents.matviews) {
      listed.push_back(fmt::format("materialized view '{}'", m));
    }
    return std::unexpected(
        SqlError::unsupported(fmt::format("cannot drop materialized view '{}': depended on by {}",
                                          drop.name, fmt::join(listed, ", "))));
  }
  // Views go before materialized views: the recursion lists dependents afresh from the catalog, so
  // a view that names two of the dropped relations is already gone when the second is reached.
  for (const std::string& view : dependents.views) {
    if (auto deleted = delete_view_entry(txn, view); !deleted) {
      return std::unexpected(std::move(deleted.error()));
    }
    unregister_view(catalog, view);
  }
  for (const std::string& other : dependents.matviews) {
    // If B and C both name A, and C also names B, dropping A reaches B first and C through it;
    // back in this loop C is already in the set and is skipped.
    if (dropping.contains(other)) continue;
    auto dropped = drop_matview(txn, catalog, DropMatviewStmt{other, true, true}, dropping);
    if (!dropped) return dropped;
  }
  // The storage table goes the way of any table once nothing names the view.
  const MatviewDef kept = *get_matview(catalog, key);
  catalog.matviews.erase(key);
  auto dropped = execute_drop_table(txn, catalog, DropTableStmt{storage, false});
  if (!dropped) {
    // The storage table is still there when its drop fails, so the view's entry goes back into the
    // catalog.
    catalog.matviews.emplace(key, kept);
    return dropped;
  }
  // Makes sure the table of definitions exists before a record is deleted from it; finding it
  // already there is no error.
  if (auto created = txn::create_table(txn, kMatviewsTable);
      !created && created.error().kind() != StorageErrorKind::TableAlreadyExists) {
    return std::unexpected(SqlError::storage(std::move(created.error())));
  }
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(key.data()),
                                      key.size());
  if (auto gone = txn::table_delete(txn, kMatviewsTable, bytes); !gone) {
    return std::unexpected(SqlError::storage(std::move(gone.error())));
  }
  catalog.generation += 1;
  return ExecutionResult::ok();
}

}  // namespace

SqlResult<ExecutionResult> execute_create_materialized_view(txn::WriteTxn& txn, Catalog& catalog,
                                                            const CreateMatviewStmt& create) {
  const std::string key = ascii_lower(create.name);
  if (get_matview(catalog, key) != nullptr) {
    if (create.if_not_exists) return ExecutionResult::ok();
    return std::unexpected(
        SqlError::unsupported(fmt::format("materialized view '{}' already exists", create.name)));
  }
  // IF NOT EXISTS covers only an existing materialized view; a table or plain view of that name is
  // refused even with it.
  if (relation_name_in_use(catalog, key) || get_view(catalog, key) != nullptr) {
    return std::unexpected(
        SqlError::unsupported(fmt::format("name '{}' already in use", create.name)));
  }
  if (auto checked = check_matview_body(create.select_parsed); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // The body runs once, and this one result gives both the column types and the rows inserted
  // below, so the two cannot disagree.
  auto result = run_matview_body(txn, catalog, create.select_parsed);
  if (!result) return std::unexpected(std::move(result.error()));
  auto columns = matview_columns(catalog, create.select_parsed, *result);
  if (!columns) return std::unexpected(std::move(columns.error()));
  if (columns->empty()) {
    return std::unexpected(
        SqlError::unsupported("materialized view must project at least one column"));
  }
  // The schema is named by the view's own key, so view and storage table share one name; position
  // 0 is the primary key.
  auto schema = assemble_table_schema(key, std::move(*columns), {0}, {}, {});
  if (!schema) return std::unexpected(std::move(schema.error()));
  if (auto indexed = build_constraint_indexes(txn, catalog, *schema, {}); !indexed) {
    return std::unexpected(std::move(indexed.error()));
  }
  // A failure at any step in here undoes the earlier ones, so no table is left without its
  // definition. The table and its index trees come first because the rows are written into them.
  auto made = all_or_nothing(txn, catalog, [&]() -> SqlResult<void> {
    if (auto created = txn::create_table(txn, key); !created) {
      return std::unexpected(SqlError::storage(std::move(created.error())));
    }
    if (auto trees = create_index_trees(txn, *schema); !trees) return trees;
    if (create.with_data) {
      if (auto filled = insert_matview_rows(txn, *schema, result->rows); !filled) return filled;
    }
    if (auto saved = save_table_schema(txn, *schema); !saved) return saved;
    if (auto put = put_table_schema(catalog, *schema); !put) return put;
    // The definition also records whether rows were written, which a later concurrent refresh asks
    // about.
    MatviewDef def{key, create.select_sql, key, statement_clock_or_now(), create.with_data};
    if (auto stored = put_matview_definition(txn, def); !stored) return stored;
    register_matview(catalog, std::move(def));
    return {};
  });
  if (!made) return std::unexpected(std::move(made.error()));
  return ExecutionResult::ok();
}

SqlResult<ExecutionResult> execute_drop_materialized_view(txn::WriteTxn& txn, Catalog& catalog,
                                                          const DropMatviewStmt& drop) {
  std::set<std::string> dropping;
  return drop_matview(txn, catalog, drop, dropping);
}

}  // namespace keldorn::sql
