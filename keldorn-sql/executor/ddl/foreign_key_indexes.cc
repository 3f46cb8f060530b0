/*
 * Gives each foreign key that lacks a usable child-side index one of its own, in two passes. The
 * first resolves the parent's columns, picks names and collects definitions; the second creates or
 * fills the trees and appends the definitions to the returned schema. An error in the first pass
 * therefore comes before any tree is created here.
 */
#include "keldorn-sql/executor/ddl/foreign_key_indexes.h"

#include <fmt/format.h>

#include <vector>

#include "keldorn-sql/executor/ddl/build_constraint_index.h"
#include "keldorn-sql/executor/ddl/catalog_records.h"
#include "keldorn-sql/executor/ddl/constraint_index_names.h"
#include "keldorn-sql/executor/ddl/foreign_key_parents.h"
#include "keldorn-sql/executor/ddl/index_trees.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {}  // namespace

SqlResult<TableSchema> build_foreign_key_indexes(txn::WriteTxn& txn, const Catalog& catalog,
                                                 TableSchema schema) {
  // Planned against a working copy, so a later key sees the indexes of earlier ones.
  TableSchema planned = schema;
  std::vector<IndexDef> added;
  for (std::size_t i = 0; i < schema.foreign_keys.size(); ++i) {
    const ForeignKeySchema& fk = schema.foreign_keys[i];
    // For a self-reference this is the working copy itself, so the pointer is looked up anew in
    // each turn and not used after the copy grows.
    const TableSchema* parent = foreign_key_parent(catalog, planned, fk);
    if (parent == nullptr) return std::unexpected(SqlError::table_not_found(fk.foreign_table));
    auto resolved = resolve_fk_referenced_columns(*parent, fk);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (has_fk_child_index(planned, fk, *resolved)) continue;
    // An unnamed key uses its zero-based place: the second key of table orders asks for
    // __fk_orders_1.
    std::string suffix = fk.name ? *fk.name : std::to_string(i);
    auto name = choose_constraint_index_name(txn, catalog, planned,
                                             fmt::format("__fk_{}_{}", schema.name, suffix), true);
    if (!name) return std::unexpected(std::move(name.error()));
    IndexDef index = make_index_def(std::move(*name), fk.columns, resolved->collations, false,
                                    std::nullopt, nullptr);
    planned.indexes.push_back(index);
    added.push_back(std::move(index));
  }
  if (added.empty()) return schema;
  auto rows = table_entry_count_if_exists(txn, schema.name);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // On an error, trees made in earlier turns stay in the transaction; nothing here removes them.
  for (IndexDef& index : added) {
    if (txn.cancelled()) return std::unexpected(interrupted_error());
    // A missing count is taken as zero. Only a table with rows needs entries gathered; otherwise
    // creating the tree is enough.
    if (rows->value_or(0) != 0) {
      if (auto built = build_constraint_index(txn, planned, index, {}); !built) {
        return std::unexpected(std::move(built.error()));
      }
    } else if (auto created = create_index_tree(txn, schema.name, index); !created) {
      return std::unexpected(std::move(created.error()));
    }
    schema.indexes.push_back(std::move(index));
  }
  return schema;
}

}  // namespace keldorn::sql
