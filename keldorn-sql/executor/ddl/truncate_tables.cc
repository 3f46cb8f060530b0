/*
 * Empties the listed tables in two passes, the first only reading the catalog and the second
 * writing. check_truncatable judges each folded name against the full list, then empty_table
 * clears the rows, the index trees and the ANN segment and marks the table as changed. The row
 * counts are added up for the result.
 */
#include "keldorn-sql/executor/ddl/truncate_tables.h"

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

#include "keldorn-sql/executor/ddl/foreign_key_children.h"
#include "keldorn-sql/executor/ddl/relation_names.h"
#include "keldorn-sql/executor/helpers/ann_segment_drop.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/table_change_marks.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql {

namespace {

SqlResult<void> check_truncatable(const Catalog& catalog, const std::string& name,
                                  const std::set<std::string>& listed) {
  // A name in use with no table behind it gets the same error as an unknown one.
  if (!relation_name_in_use(catalog, name) || get_table_ci(catalog, name) == nullptr) {
    return std::unexpected(SqlError::table_not_found(name));
  }
  for (const std::string& child : foreign_key_children(catalog, name)) {
    // A child passes if the same statement lists it: with `child` referencing `parent`, TRUNCATE
    // parent is refused, while TRUNCATE parent, child passes in either order.
    if (listed.contains(child)) continue;
    return std::unexpected(SqlError::foreign_key_violation(
        fmt::format("cannot truncate table '{}': referenced by foreign key in '{}'", name, child)));
  }
  return {};
}

SqlResult<std::uint64_t> empty_table(txn::WriteTxn& txn, Catalog& catalog,
                                     const TableSchema& schema) {
  auto removed = txn::clear_table(txn, schema.name);
  if (!removed) return std::unexpected(SqlError::storage(std::move(removed.error())));
  // Index trees are cleared separately and their counts ignored, so only the table's own rows
  // reach the total.
  for (const IndexDef& index : schema.indexes) {
    if (auto cleared = txn::clear_table(txn, index_tree_name(schema.name, index.name)); !cleared) {
      return std::unexpected(SqlError::storage(std::move(cleared.error())));
    }
  }
  if (auto marked = mark_table_changed(catalog, schema.name); !marked) {
    return std::unexpected(std::move(marked.error()));
  }
  if (auto dropped = drop_ann_segment(txn, schema.name); !dropped) {
    return std::unexpected(std::move(dropped.error()));
  }
  return *removed;
}

}  // namespace

SqlResult<ExecutionResult> execute_truncate(txn::WriteTxn& txn, Catalog& catalog,
                                            const TruncateStmt& truncate) {
  std::vector<std::string> names;
  for (const std::string& written : truncate.tables) names.push_back(ascii_lower(written));
  // Built from the whole list before the first check, so the order of names does not matter. The
  // set serves lookups only; `names` keeps the written order.
  const std::set<std::string> listed(names.begin(), names.end());
  for (const std::string& name : names) {
    if (auto checked = check_truncatable(catalog, name, listed); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  std::uint64_t total = 0;
  for (const std::string& name : names) {
    // The dereference relies on the first pass, which refused names for which get_table_ci gave
    // null.
    auto removed = empty_table(txn, catalog, *get_table_ci(catalog, name));
    if (!removed) return std::unexpected(std::move(removed.error()));
    total += *removed;
  }
  return ExecutionResult::rows_affected(total);
}

}  // namespace keldorn::sql
