// What an INSERT derives from the catalog before its first row: the target table's
// name, the refusals that wait for other subsystems, which column each supplied value
// goes to, the DEFAULT and generated-column work, the resolved ON CONFLICT plan, the
// name map the row's expressions need and, when compiled, the row template. Derived once per run,
// or once per catalog generation by the statement cache, then only read: the facts hold for as long
// as the catalog's generation does.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/insert_row_template.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/conflict_plan.h"
#include "keldorn-sql/executor/write/insert_columns.h"
#include "keldorn-sql/executor/write/virtual_columns.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

struct PreparedInsert {
  // The statement the facts were derived from; a plan serves no other.
  const InsertStmt* statement = nullptr;
  // A source that is a query or holds subqueries: bound first, then prepared again.
  // Only `targets` is set.
  bool source_needs_binding = false;
  std::string table;  // the catalog's name
  std::vector<std::size_t> targets;
  std::vector<DefaultColumnStep> defaults;
  VirtualColumnPlan virtual_columns;
  std::vector<GeneratedColumnStep> generated;
  std::shared_ptr<const ConflictPlan> conflict;
  ColumnMap columns;  // empty unless an expression reads the row
  bool single_integer_key = false;
  bool has_checks = false;               // the table has a CHECK constraint
  std::vector<std::string> index_trees;  // the tree of each of the table's indexes
  // Set by the compiled INSERT for a table whose stored columns are all INTEGER: each
  // row is the template's image with its INTEGER cells patched.
  std::optional<InsertRowTemplate> row_template;
};

// The facts of `insert` against `catalog`, or the first refusal or error in the order
// the statement meets them.
SqlResult<PreparedInsert> prepare_insert(const Catalog& catalog, const InsertStmt& insert);

}  // namespace keldorn::sql
