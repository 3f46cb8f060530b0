#include "keldorn-sql/executor/matviews/materialized_views.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/ddl/ann_segment_drop.h"
#include "keldorn-sql/executor/ddl/catalog_records.h"
#include "keldorn-sql/executor/ddl/constraint_indexes.h"
#include "keldorn-sql/executor/ddl/drop_table.h"
#include "keldorn-sql/executor/ddl/index_trees.h"
#include "keldorn-sql/executor/ddl/relation_names.h"
#include "keldorn-sql/executor/ddl/table_definition.h"
#include "keldorn-sql/executor/ddl/view_definitions.h"
#include "keldorn-sql/executor/ddl/view_dependents.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/executor/matviews/matview_storage.h"
#include "keldorn-sql/executor/row_mutation/index_entries.h"
#include "keldorn-sql/executor/row_mutation/stored_row.h"
#include "keldorn-sql/executor/write/conflict_update.h"
#include "keldorn-sql/parser/named_relations.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_relations.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-sql/schema/saved_catalog.h"
#include "keldorn-sql/types/value_hash.h"
#include "keldorn-txn/savepoint.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_rmw.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {
namespace {

SqlError interrupted() {
  return SqlError::storage(StorageError::interrupted());
}

// Runs `step` under a savepoint and a copy of the catalog, both put back when it fails.
template <typename Step>
SqlResult<void> all_or_nothing(txn::WriteTxn& txn, Catalog& catalog, Step&& step) {
  auto saved = save_catalog(catalog);
  if (!saved) return std::unexpected(std::move(saved.error()));
  auto savepoint = txn::create_savepoint(txn);
  if (!savepoint) return std::unexpected(SqlError::storage(std::move(savepoint.error())));
  SqlResult<void> done = step();
  if (done && txn.cancelled()) done = std::unexpected(interrupted());
  if (done) return done;
  if (auto back = txn::rollback_to_savepoint(txn, std::move(*savepoint)); !back) {
    (void)restore_catalog(catalog, std::move(*saved));
    return std::unexpected(SqlError::storage(std::move(back.error())));
  }
  (void)restore_catalog(catalog, std::move(*saved));
  return done;
}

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
    if (!seen.insert(column.name).second) {
      return std::unexpected(SqlError::duplicate_column(result.columns[i]));
    }
    column.data_type = DataType::of(ValueTag::Text);
    for (const Row& row : result.rows) {
      if (row.size() <= i || row[i].is_null()) continue;
      const Value& v = row[i];
      column.data_type = v.tag() == ValueTag::Vector
                             ? DataType::vector(static_cast<std::uint16_t>(v.as_vector().size()))
                             : DataType::of(v.tag());
      break;
    }
    column.nullable = i != 0;
    column.position = static_cast<std::uint16_t>(i);
    column.collation = column.data_type.tag == ValueTag::Interval
                           ? static_cast<Collation>(3)
                           : (i < collations.size() ? collations[i] : Collation::Binary);
    columns.push_back(std::move(column));
  }
  return columns;
}

SqlResult<void> drop_ann_if_indexed(txn::WriteTxn& txn, const TableSchema& storage) {
  for (const IndexDef& index : storage.indexes) {
    if (is_ann_index(index)) return drop_ann_segment(txn, storage.name);
  }
  return {};
}

SqlResult<void> full_refresh(txn::WriteTxn& txn, const TableSchema& storage,
                             std::span<const Row> rows) {
  if (txn.cancelled()) return std::unexpected(interrupted());
  if (auto dropped = drop_ann_if_indexed(txn, storage); !dropped) return dropped;
  if (auto cleared = txn::clear_table(txn, storage.name); !cleared) {
    return std::unexpected(SqlError::storage(std::move(cleared.error())));
  }
  for (const IndexDef& index : storage.indexes) {
    if (auto cleared = txn::clear_table(txn, index_tree_name(storage.name, index.name)); !cleared) {
      return std::unexpected(SqlError::storage(std::move(cleared.error())));
    }
  }
  return insert_matview_rows(txn, storage, rows);
}

// Writes only the rows whose key or values changed: removals and replaced rows first
// (all their index entries out before any goes in), then the new keys.
SqlResult<void> diff_refresh(txn::WriteTxn& txn, const TableSchema& storage,
                             std::span<const Row> rows) {
  std::map<std::vector<std::uint8_t>, const Row*> fresh;
  std::vector<std::uint8_t> key;
  for (const Row& row : rows) {
    if (txn.cancelled()) return std::unexpected(interrupted());
    if (auto checked = check_matview_row(storage.columns.size(), row); !checked) return checked;
    if (auto encoded = encode_primary_key(std::span<const Value>(row.data(), 1), key); !encoded) {
      return encoded;
    }
    if (!fresh.emplace(key, &row).second) return std::unexpected(SqlError::duplicate_key());
  }
  auto stored =
      read_table_rows(TableReader(txn, txn.cancel.get()), storage, ScanPlan{ScanPlan::FullScan{}});
  if (!stored) return std::unexpected(std::move(stored.error()));
  struct Change {
    std::vector<std::uint8_t> key;
    const Row* old_row;
    const Row* new_row;
  };
  std::vector<Change> changes;
  for (const Row& old_row : *stored) {
    if (txn.cancelled()) return std::unexpected(interrupted());
    if (auto encoded = encode_primary_key(std::span<const Value>(old_row.data(), 1), key);
        !encoded) {
      return encoded;
    }
    auto found = fresh.find(key);
    if (found == fresh.end()) {
      changes.push_back({key, &old_row, nullptr});
      continue;
    }
    const Row& new_row = *found->second;
    bool same = new_row.size() == old_row.size();
    for (std::size_t i = 0; same && i < new_row.size(); ++i) {
      same = value_eq(old_row[i], new_row[i]);
    }
    if (!same) changes.push_back({key, &old_row, &new_row});
    fresh.erase(found);
  }
  if (changes.empty() && fresh.empty()) return {};
  if (auto dropped = drop_ann_if_indexed(txn, storage); !dropped) return dropped;
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  for (const Change& change : changes) {
    if (txn.cancelled()) return std::unexpected(interrupted());
    std::span<const Value> key_values(change.old_row->data(), 1);
    if (auto gone = delete_index_entries(txn, storage, *change.old_row, key_values, context);
        !gone) {
      return gone;
    }
    if (change.new_row == nullptr) {
      if (auto gone = txn::table_delete(txn, storage.name, change.key); !gone) {
        return std::unexpected(SqlError::storage(std::move(gone.error())));
      }
    }
  }
  std::vector<std::uint8_t> bytes;
  for (const Change& change : changes) {
    if (change.new_row == nullptr) continue;
    if (txn.cancelled()) return std::unexpected(interrupted());
    if (auto encoded = encode_stored_row(storage, *change.new_row, bytes); !encoded) return encoded;
    if (auto stored_row = txn::table_insert(txn, storage.name, change.key, bytes, true);
        !stored_row) {
      return std::unexpected(SqlError::storage(std::move(stored_row.error())));
    }
    std::span<const Value> key_values(change.new_row->data(), 1);
    if (auto indexed = insert_index_entries(txn, storage, *change.new_row, key_values, context);
        !indexed) {
      return indexed;
    }
  }
  std::vector<Row> added;
  for (const auto& [k, row] : fresh) added.push_back(*row);
  return insert_matview_rows(txn, storage, added);
}

bool has_unique_index(const TableSchema& storage) {
  for (const IndexDef& index : storage.indexes) {
    if (index.unique) return true;
  }
  return false;
}

// The views and other materialized views whose bodies name the materialized view.
struct MatviewDependents {
  std::vector<std::string> views;
  std::vector<std::string> matviews;
};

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

SqlResult<ExecutionResult> drop_matview(txn::WriteTxn& txn, Catalog& catalog,
                                        const DropMatviewStmt& drop,
                                        std::set<std::string>& dropping) {
  const std::string key = ascii_lower(drop.name);
  const MatviewDef* def = get_matview(catalog, key);
  if (def == nullptr) {
    if (drop.if_exists) return ExecutionResult::ok();
    return std::unexpected(SqlError::table_not_found(drop.name));
  }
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
  for (const std::string& view : dependents.views) {
    if (auto deleted = delete_view_entry(txn, view); !deleted) {
      return std::unexpected(std::move(deleted.error()));
    }
    unregister_view(catalog, view);
  }
  for (const std::string& other : dependents.matviews) {
    if (dropping.contains(other)) continue;
    auto dropped = drop_matview(txn, catalog, DropMatviewStmt{other, true, true}, dropping);
    if (!dropped) return dropped;
  }
  // The storage table goes the way of any table once nothing names the view.
  const MatviewDef kept = *get_matview(catalog, key);
  catalog.matviews.erase(key);
  auto dropped = execute_drop_table(txn, catalog, DropTableStmt{storage, false});
  if (!dropped) {
    catalog.matviews.emplace(key, kept);
    return dropped;
  }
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
  if (relation_name_in_use(catalog, key) || get_view(catalog, key) != nullptr) {
    return std::unexpected(
        SqlError::unsupported(fmt::format("name '{}' already in use", create.name)));
  }
  if (auto checked = check_matview_body(create.select_parsed); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto result = run_matview_body(txn, catalog, create.select_parsed);
  if (!result) return std::unexpected(std::move(result.error()));
  auto columns = matview_columns(catalog, create.select_parsed, *result);
  if (!columns) return std::unexpected(std::move(columns.error()));
  if (columns->empty()) {
    return std::unexpected(
        SqlError::unsupported("materialized view must project at least one column"));
  }
  auto schema = assemble_table_schema(key, std::move(*columns), {0}, {}, {});
  if (!schema) return std::unexpected(std::move(schema.error()));
  if (auto indexed = build_constraint_indexes(txn, catalog, *schema, {}); !indexed) {
    return std::unexpected(std::move(indexed.error()));
  }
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

SqlResult<ExecutionResult> execute_refresh_materialized_view(txn::WriteTxn& txn, Catalog& catalog,
                                                             const RefreshMatviewStmt& refresh) {
  const std::string key = ascii_lower(refresh.name);
  const MatviewDef* found = get_matview(catalog, key);
  if (found == nullptr) return std::unexpected(SqlError::table_not_found(refresh.name));
  const MatviewDef def = *found;
  if (refresh.concurrently && !def.populated) {
    return std::unexpected(SqlError::unsupported(fmt::format(
        "REFRESH MATERIALIZED VIEW CONCURRENTLY cannot be used when the materialized view "
        "'{}' is not populated",
        refresh.name)));
  }
  if (refresh.concurrently) {
    const TableSchema* storage = get_table_ci(catalog, def.storage_table);
    if (storage == nullptr) return std::unexpected(SqlError::table_not_found(def.storage_table));
    if (!has_unique_index(*storage)) {
      return std::unexpected(SqlError::unsupported(fmt::format(
          "cannot refresh materialized view '{}' concurrently — it requires a UNIQUE index",
          refresh.name)));
    }
  }
  auto parsed = parse_statement(def.sql, true);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const auto* query = parsed->get_if<SelectQuery>();
  if (query == nullptr) {
    return std::unexpected(SqlError::unsupported("stored matview body is not SELECT"));
  }
  if (auto checked = check_matview_body(*query); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto result = run_matview_body(txn, catalog, *query);
  if (!result) return std::unexpected(std::move(result.error()));
  const TableSchema* storage = get_table_ci(catalog, def.storage_table);
  if (storage == nullptr) return std::unexpected(SqlError::table_not_found(def.storage_table));
  const TableSchema schema = *storage;
  auto done = all_or_nothing(txn, catalog, [&]() -> SqlResult<void> {
    auto written = refresh.concurrently ? diff_refresh(txn, schema, result->rows)
                                        : full_refresh(txn, schema, result->rows);
    if (!written) return written;
    mark_table_rewritten(catalog, schema.name);
    if (!def.populated) {
      MatviewDef filled = def;
      filled.populated = true;
      if (auto stored = put_matview_definition(txn, filled); !stored) return stored;
      register_matview(catalog, std::move(filled));
    }
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return ExecutionResult::ok();
}

}  // namespace keldorn::sql
