#include "keldorn-sql/executor/ddl/create_index.h"

#include "keldorn-sql/encoding/table_schema_codec.h"
#include "keldorn-sql/executor/ddl/catalog_records.h"
#include "keldorn-sql/executor/ddl/index_definition.h"
#include "keldorn-sql/executor/ddl/index_trees.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The record "_schema" holds, not the catalog's copy, is the one extended and saved.
SqlResult<TableSchema> stored_schema(txn::WriteTxn& txn, std::string_view name,
                                     std::string_view written) {
  auto record = txn::table_get(txn, kSchemaTable, bytes_of(name));
  if (!record) {
    if (record.error().kind() == StorageErrorKind::TableNotFound) {
      return std::unexpected(SqlError::table_not_found(std::string(written)));
    }
    return std::unexpected(SqlError::storage(std::move(record.error())));
  }
  if (!*record) return std::unexpected(SqlError::table_not_found(std::string(written)));
  return decode_table_schema(**record);
}

}  // namespace

SqlResult<ExecutionResult> execute_create_index(txn::WriteTxn& txn, Catalog& catalog,
                                                const CreateIndexStmt& create,
                                                const IndexBuildSettings& settings) {
  const buffer::CancelFlag* cancel = txn.cancel.get();
  RowContext context = index_build_context(cancel);
  if (settings.evaluator != nullptr) context.evaluator = settings.evaluator;
  const std::string index_name = ascii_lower(create.index_name);
  const TableSchema* known = get_table_ci(catalog, create.table_name);
  const std::string table_name = ascii_lower(known != nullptr ? known->name : create.table_name);

  auto schema = stored_schema(txn, table_name, create.table_name);
  if (!schema) return std::unexpected(std::move(schema.error()));
  if (find_index(*schema, index_name) != nullptr) {
    if (!create.if_not_exists) {
      return std::unexpected(SqlError::index_already_exists(create.index_name));
    }
    if (auto published = put_table_schema(catalog, std::move(*schema)); !published) {
      return std::unexpected(std::move(published.error()));
    }
    return ExecutionResult::ok();
  }

  auto index = validate_create_index(create, *schema, index_name);
  if (!index) return std::unexpected(std::move(index.error()));
  {
    auto compiled = compile_index(*schema, *index, context);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    if (auto opened = open_schema_table(txn); !opened) {
      return std::unexpected(std::move(opened.error()));
    }
    if (auto created = create_index_tree(txn, schema->name, *index); !created) {
      return std::unexpected(std::move(created.error()));
    }
    const std::string tree = index_tree_name(schema->name, index->name);
    if (auto populated = populate_index(*compiled, txn, tree, settings.populate); !populated) {
      return std::unexpected(std::move(populated.error()));
    }
  }

  schema->indexes.push_back(std::move(*index));
  if (auto saved = save_table_schema(txn, *schema); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  if (auto published = put_table_schema(catalog, std::move(*schema)); !published) {
    return std::unexpected(std::move(published.error()));
  }
  return ExecutionResult::ok();
}

}  // namespace keldorn::sql
