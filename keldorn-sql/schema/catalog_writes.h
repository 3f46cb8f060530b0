// The writers of the catalog tables and the in-memory changes that go with a table
// schema. A catalog table is created on its first write (TableAlreadyExists from that
// step is no error); every record is stored under the ASCII lower-cased object name,
// replacing the record there. An encoding error writes nothing. The storage writers
// change storage only: the in-memory catalog is the caller's.
#pragma once

#include <string_view>

#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<void> save_table_schema(txn::WriteTxn& txn, const TableSchema& schema);
SqlResult<void> put_view_definition(txn::WriteTxn& txn, const ViewDef& view);
SqlResult<void> put_trigger_definition(txn::WriteTxn& txn, const TriggerDef& trigger);
SqlResult<void> put_matview_definition(txn::WriteTxn& txn, const MatviewDef& matview);

// Stores the schema in the catalog's table map, adds 1 to `generation` and refreshes
// the markers (whose error it returns; the schema is stored either way).
SqlResult<void> put_table_schema(Catalog& catalog, TableSchema schema);
// Removes the table from the map, refreshes the markers and adds 1 to `generation`.
SqlResult<void> remove_table_schema(Catalog& catalog, std::string_view name);

// Success when no marker names a table that still lacks a constraint index; otherwise
// InvalidValue "constraints on '{}' require equality indexes; use mutable SQL admission
// to build them before insertion" naming it, the key-index marker first.
SqlResult<void> missing_constraint_index_error(const Catalog& catalog);

}  // namespace keldorn::sql
