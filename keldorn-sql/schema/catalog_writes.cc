/*
 * Writes catalog records to storage and, through separate functions, changes the in-memory table
 * map. The storage writers encode their object and pass through store_record, which settles the
 * table, the key and the error mapping. The map changes also bump the generation and refresh the
 * markers that missing_constraint_index_error reads. A schema change meant for both places
 * therefore needs both halves called, save_table_schema and put_table_schema.
 */
#include "keldorn-sql/schema/catalog_writes.h"

#include <fmt/format.h>

#include "keldorn-sql/encoding/table_schema_codec.h"
#include "keldorn-sql/schema/catalog_markers.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

// Borrows the text without copying, so the text must outlive the returned span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

SqlResult<void> store_record(txn::WriteTxn& txn, std::string_view table, std::string_view name,
                             SqlResult<std::vector<std::uint8_t>> record) {
  // The encoder's result arrives unopened and is checked first, so a failed encoding does not even
  // create the catalog table.
  if (!record) return std::unexpected(std::move(record.error()));
  if (auto created = txn::create_table(txn, table);
      !created && created.error().kind() != StorageErrorKind::TableAlreadyExists) {
    return std::unexpected(SqlError::storage(std::move(created.error())));
  }
  const std::string key = ascii_lower(name);
  if (auto stored = txn::table_insert(txn, table, as_bytes(key), *record, true); !stored) {
    return std::unexpected(SqlError::storage(std::move(stored.error())));
  }
  return {};
}

}  // namespace

SqlResult<void> save_table_schema(txn::WriteTxn& txn, const TableSchema& schema) {
  return store_record(txn, "_schema", schema.name, encode_table_schema(schema));
}

SqlResult<void> put_view_definition(txn::WriteTxn& txn, const ViewDef& view) {
  return store_record(txn, "_views", view.name, encode_view_definition(view));
}

SqlResult<void> put_trigger_definition(txn::WriteTxn& txn, const TriggerDef& trigger) {
  return store_record(txn, "_triggers", trigger.name, encode_trigger_definition(trigger));
}

SqlResult<void> put_matview_definition(txn::WriteTxn& txn, const MatviewDef& matview) {
  return store_record(txn, "_matviews", matview.name, encode_matview_definition(matview));
}

SqlResult<void> put_table_schema(Catalog& catalog, TableSchema schema) {
  // The key is taken before the schema is moved into the map. Storing "Orders" and then "orders"
  // leaves one entry, the second schema, under "orders".
  std::string key = ascii_lower(schema.name);
  catalog.tables.insert_or_assign(std::move(key), std::move(schema));
  catalog.generation += 1;
  return refresh_catalog_markers(catalog);
}

SqlResult<void> remove_table_schema(Catalog& catalog, std::string_view name) {
  // A name the map does not hold is no error, and the generation still grows.
  if (auto it = catalog.tables.find(ascii_lower(name)); it != catalog.tables.end()) {
    catalog.tables.erase(it);
  }
  // The outcome is held back so that the generation is raised even when the marker refresh fails.
  auto marked = refresh_catalog_markers(catalog);
  catalog.generation += 1;
  return marked;
}

SqlResult<void> missing_constraint_index_error(const Catalog& catalog) {
  const std::optional<std::string>& table = catalog.pending_pk_index_table
                                                ? catalog.pending_pk_index_table
                                                : catalog.pending_fk_index_table;
  if (!table) return {};
  return std::unexpected(SqlError::invalid_value(
      fmt::format("constraints on '{}' require equality indexes; use mutable SQL admission to "
                  "build them before insertion",
                  *table)));
}

}  // namespace keldorn::sql
