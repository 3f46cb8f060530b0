// The base table an UPDATE or DELETE changes, resolved by its lower-cased name (views
// and materialised views first, then tables), before anything is read or written; a
// view (whose writes go through its INSTEAD OF triggers before this is asked) is
// CannotModifyView. Error messages quote the name as written.
#pragma once

#include <optional>
#include <string_view>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

struct MutationTarget {
  const TableSchema* table = nullptr;
  // Some table has a foreign key naming this one.
  bool referenced = false;
};

// Some table of the catalog has a foreign key naming `table`.
bool referenced_by_foreign_key(const Catalog& catalog, const std::string& table);

SqlResult<MutationTarget> resolve_mutation_target(const Catalog& catalog, std::string_view written);

// A table with an ANN index has its persisted segments dropped once, before its first
// row changes: they would describe rows that are gone. A table without them is fine.
// True when the table has an ANN index, whose cached state is then stale too.
SqlResult<bool> drop_stale_ann_segments(txn::WriteTxn& txn, const TableSchema& table);
bool has_ann_index(const TableSchema& table);

// NULL, Integer 0 and Boolean false reject the row; every other value keeps it.
bool where_keeps(const Value& verdict);

}  // namespace keldorn::sql
