/*
 * Finds a free name for a generated index by trying the candidate and then numbered variants of
 * it. Index definitions in memory are compared before storage is asked for a tree of that name,
 * and a storage error ends the search.
 */
#include "keldorn-sql/executor/ddl/constraint_index_names.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-sql/executor/ddl/catalog_records.h"
#include "keldorn-sql/executor/helpers/storage_names.h"

namespace keldorn::sql {

namespace {

// The argument must already be lower-case, because only the stored name is folded here.
bool has_index_named(const TableSchema& table, std::string_view folded) {
  return std::any_of(table.indexes.begin(), table.indexes.end(),
                     [&](const IndexDef& index) { return ascii_lower(index.name) == folded; });
}

SqlResult<bool> taken(txn::WriteTxn& txn, const Catalog& catalog, const TableSchema& table,
                      const std::string& name, bool catalog_wide) {
  // The table is tested by itself because a table still being created is not in the catalog yet.
  if (has_index_named(table, name)) return true;
  if (catalog_wide) {
    for (const auto& [key, other] : catalog.tables) {
      if (has_index_named(other, name)) return true;
    }
  }
  auto tree = table_entry_count_if_exists(txn, index_tree_name(table.name, name));
  if (!tree) return std::unexpected(std::move(tree.error()));
  return tree->has_value();
}

}  // namespace

SqlResult<std::string> choose_constraint_index_name(txn::WriteTxn& txn, const Catalog& catalog,
                                                    const TableSchema& table, std::string candidate,
                                                    bool catalog_wide) {
  candidate = ascii_lower(candidate);
  std::string name = candidate;
  // The suffix goes on the candidate and not on the last try: with __pk_t and __pk_t_1 taken, the
  // answer is __pk_t_2.
  for (std::uint64_t n = 1;; ++n) {
    auto is_taken = taken(txn, catalog, table, name, catalog_wide);
    if (!is_taken) return std::unexpected(std::move(is_taken.error()));
    if (!*is_taken) return name;
    name = fmt::format("{}_{}", candidate, n);
  }
}

}  // namespace keldorn::sql
