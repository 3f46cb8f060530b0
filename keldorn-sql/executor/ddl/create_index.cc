/*
 * Builds a new index over an existing table and records it in the schema, with an optional earlier
 * pass that collects the first batch of entries on a read snapshot. Both passes read the stored
 * schema, look for the name, validate the definition and compile it, in that order. The snapshot
 * pass returns its batch with the snapshot's generation, and the write pass uses the batch only if
 * that generation still holds. The write pass creates and fills the tree, saves the schema record
 * and publishes the schema last.
 */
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

// The span points into the text and copies nothing, so the text must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Serves both kinds of transaction. A missing schema tree and a missing record both come back as
// TableNotFound with the name as the user wrote it; other storage errors are passed on as storage
// errors.
SqlResult<TableSchema> decode_schema_record(
    StorageResult<std::optional<std::vector<std::uint8_t>>> record, std::string_view written) {
  if (!record) {
    if (record.error().kind() == StorageErrorKind::TableNotFound) {
      return std::unexpected(SqlError::table_not_found(std::string(written)));
    }
    return std::unexpected(SqlError::storage(std::move(record.error())));
  }
  if (!*record) return std::unexpected(SqlError::table_not_found(std::string(written)));
  return decode_table_schema(**record);
}

// The record "_schema" holds, not the catalog's copy, is the one extended and saved.
SqlResult<TableSchema> stored_schema(txn::WriteTxn& txn, std::string_view name,
                                     std::string_view written) {
  return decode_schema_record(txn::table_get(txn, kSchemaTable, bytes_of(name)), written);
}

SqlResult<TableSchema> stored_schema(txn::ReadTxn& snapshot, std::string_view name,
                                     std::string_view written) {
  return decode_schema_record(snapshot.snapshot_get(kSchemaTable, bytes_of(name)), written);
}

// A null evaluator in the settings keeps the one index_build_context supplied.
RowContext build_context(const buffer::CancelFlag* cancel, const IndexBuildSettings& settings) {
  RowContext context = index_build_context(cancel);
  if (settings.evaluator != nullptr) context.evaluator = settings.evaluator;
  return context;
}

// The schema's stored name, lower-cased: the catalog's spelling of a known table.
std::string table_key(const Catalog& catalog, const CreateIndexStmt& create) {
  // A table the catalog does not know keeps the statement's spelling, lower-cased, and the record
  // lookup that follows decides whether it exists.
  const TableSchema* known = get_table_ci(catalog, create.table_name);
  return ascii_lower(known != nullptr ? known->name : create.table_name);
}

// The null tests come first because the later operands dereference what they test. A batch
// gathered at generation 7 is used while the manager still reads 7 and ignored once it reads 8.
bool gathered_still_true(const txn::WriteTxn& txn, const SnapshotIndexEntries* gathered) {
  return gathered != nullptr && gathered->entries && txn.manager != nullptr &&
         txn.manager->generation.load() == gathered->commit_generation;
}

}  // namespace

SqlResult<SnapshotIndexEntries> gather_index_on_snapshot(txn::ReadTxn& snapshot,
                                                         const Catalog& catalog,
                                                         const CreateIndexStmt& create,
                                                         const IndexBuildSettings& settings) {
  SnapshotIndexEntries gathered{snapshot.generation(), std::nullopt, std::nullopt};
  const std::string index_name = ascii_lower(create.index_name);
  auto schema = stored_schema(snapshot, table_key(catalog, create), create.table_name);
  if (!schema) return std::unexpected(std::move(schema.error()));
  if (find_index(*schema, index_name) != nullptr) {
    if (!create.if_not_exists) {
      return std::unexpected(SqlError::index_already_exists(create.index_name));
    }
    // Returning without entries makes execute_create_index gather for itself, should the name turn
    // out to be free in its own transaction.
    return gathered;
  }
  auto index = validate_create_index(create, *schema, index_name);
  if (!index) return std::unexpected(std::move(index.error()));
  auto compiled = compile_index(*schema, *index, build_context(snapshot.cancel(), settings));
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  // This test follows compilation, so an ANN definition that does not compile is still reported
  // from the snapshot.
  if (compiled->target.tag == kAnnKindTag) return gathered;
  IndexEntries entries(compiled->target);
  auto resume = collect_index_entries(*compiled, TableReader(snapshot, snapshot.cancel()), {},
                                      entries, settings.populate.batch_bytes);
  if (!resume) return std::unexpected(std::move(resume.error()));
  // The entries are set only after the walk has succeeded, and their presence is what
  // gathered_still_true takes as a batch to use.
  gathered.entries = std::move(entries);
  gathered.resume = std::move(*resume);
  return gathered;
}

SqlResult<ExecutionResult> execute_create_index(txn::WriteTxn& txn, Catalog& catalog,
                                                const CreateIndexStmt& create,
                                                const IndexBuildSettings& settings,
                                                SnapshotIndexEntries* gathered) {
  const buffer::CancelFlag* cancel = txn.cancel.get();
  const std::string index_name = ascii_lower(create.index_name);
  auto schema = stored_schema(txn, table_key(catalog, create), create.table_name);
  if (!schema) return std::unexpected(std::move(schema.error()));
  // The name is looked up again here even after a snapshot pass, since the schema in this
  // transaction may be newer than the one the snapshot saw.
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
    // The enclosing block ends the life of the compiled index, which was made from *schema and
    // *index, before the code below moves one and alters the other.
    auto compiled = compile_index(*schema, *index, build_context(cancel, settings));
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    if (auto opened = open_schema_table(txn); !opened) {
      return std::unexpected(std::move(opened.error()));
    }
    if (auto created = create_index_tree(txn, schema->name, *index); !created) {
      return std::unexpected(std::move(created.error()));
    }
    const std::string tree = index_tree_name(schema->name, index->name);
    // No commit since the snapshot: the table's rows, and so the batch's entries, are
    // those it saw.
    auto filled = gathered_still_true(txn, gathered)
                      ? populate_index_from(*compiled, txn, tree, *gathered->entries,
                                            std::move(gathered->resume), settings.populate)
                      : populate_index(*compiled, txn, tree, settings.populate);
    if (!filled) return std::unexpected(std::move(filled.error()));
  }

  // The definition joins the schema only after the tree has been filled, so a failed build returns
  // before any schema record naming the index is written.
  schema->indexes.push_back(std::move(*index));
  // Saving has to precede publishing, because put_table_schema is given the schema by move.
  if (auto saved = save_table_schema(txn, *schema); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  if (auto published = put_table_schema(catalog, std::move(*schema)); !published) {
    return std::unexpected(std::move(published.error()));
  }
  return ExecutionResult::ok();
}

}  // namespace keldorn::sql
