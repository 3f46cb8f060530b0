/*
 * Creates a table from its parsed statement by carrying one schema value through a chain of steps.
 * Name checks come first, then the definition, its constraint indexes and the foreign-key parents,
 * then the storage trees, and finally the saved record and the catalog entry. The foreign-key
 * index step takes the schema over and hands back the finished one, which is what gets saved and
 * published.
 */
#include "keldorn-sql/executor/ddl/create_table.h"

#include "keldorn-sql/executor/ddl/catalog_records.h"
#include "keldorn-sql/executor/ddl/constraint_indexes.h"
#include "keldorn-sql/executor/ddl/foreign_key_indexes.h"
#include "keldorn-sql/executor/ddl/foreign_key_parents.h"
#include "keldorn-sql/executor/ddl/index_trees.h"
#include "keldorn-sql/executor/ddl/relation_names.h"
#include "keldorn-sql/executor/ddl/table_definition.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> execute_create_table(txn::WriteTxn& txn, Catalog& catalog,
                                                const CreateTableStmt& create) {
  const std::string name = ascii_lower(create.name);
  // Views are tested apart from other relations, without looking at if_not_exists.
  if (get_view(catalog, name) != nullptr) {
    return std::unexpected(SqlError::view_already_exists(create.name));
  }
  if (relation_name_in_use(catalog, name)) {
    if (create.if_not_exists) return ExecutionResult::ok();
    return std::unexpected(SqlError::table_already_exists(create.name));
  }
  auto schema = table_definition(create);
  if (!schema) return std::unexpected(std::move(schema.error()));
  // The definitions must be in the schema before create_index_trees reads it. Names are also
  // chosen while this table has no trees, since an existing tree makes a name count as taken.
  if (auto built = build_constraint_indexes(txn, catalog, *schema, create.unique_indices); !built) {
    return std::unexpected(std::move(built.error()));
  }
  // A missing parent is found before the table's own trees are created.
  if (auto parents = check_foreign_key_parents(catalog, *schema, schema->foreign_keys); !parents) {
    return std::unexpected(std::move(parents.error()));
  }
  if (auto opened = open_schema_table(txn); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  if (auto created = txn::create_table(txn, schema->name); !created) {
    return std::unexpected(SqlError::storage(std::move(created.error())));
  }
  if (auto trees = create_index_trees(txn, *schema); !trees) {
    return std::unexpected(std::move(trees.error()));
  }
  // The schema is moved away here, so the steps below must read *finished and not *schema.
  auto finished = build_foreign_key_indexes(txn, catalog, std::move(*schema));
  if (!finished) return std::unexpected(std::move(finished.error()));
  if (auto saved = save_table_schema(txn, *finished); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  if (auto published = put_table_schema(catalog, std::move(*finished)); !published) {
    return std::unexpected(std::move(published.error()));
  }
  return ExecutionResult::ok();
}

}  // namespace keldorn::sql
