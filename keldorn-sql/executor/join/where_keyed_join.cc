#include "keldorn-sql/executor/join/where_keyed_join.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/join_sources.h"
#include "keldorn-sql/executor/join/keys/join_key_extraction.h"
#include "keldorn-sql/executor/join/lateral_join.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {
namespace {

// One FROM item's columns, qualified by its label: a stored table's, or those a derived
// table's text gives it; none when neither tells them.
bool append_item_columns(const Catalog& catalog, std::span<const std::string> ctes,
                         std::string_view name, const std::optional<std::string>& alias,
                         const DerivedTable* derived, std::vector<ColumnSchema>& layout) {
  const std::string label =
      derived != nullptr ? base::ascii_lower(derived->alias) : normalize_identifier(name, alias);
  std::vector<ColumnSchema> columns;
  const std::string lowered = base::ascii_lower(name);
  if (derived != nullptr) {
    columns = lateral_columns(catalog, CteScope{}, *derived);
  } else if (std::find(ctes.begin(), ctes.end(), lowered) != ctes.end()) {
    return false;
  } else if (const TableSchema* table = get_table_ci(catalog, lowered)) {
    columns = table->columns;
  }
  if (columns.empty()) return false;
  append_qualified_columns(layout, label, columns);
  return true;
}

}  // namespace

bool last_join_takes_where_keys(const Catalog& catalog, const SelectStmt& select,
                                std::span<const std::string> ctes) {
  if (select.joins.empty() || !select.where_clause || !select.from) return false;
  const JoinClause& last = select.joins.back();
  const bool lateral = last.table.derived && last.table.derived->lateral;
  const bool inner = last.join_type == JoinType::Cross || last.join_type == JoinType::Inner;
  if (last.on_clause || !inner || lateral) return false;
  std::vector<ColumnSchema> layout;
  if (!append_item_columns(catalog, ctes, *select.from, select.from_alias, nullptr, layout)) {
    return false;
  }
  std::size_t left_width = 0;
  for (const JoinClause& join : select.joins) {
    left_width = layout.size();
    const DerivedTable* derived = join.table.derived ? &*join.table.derived : nullptr;
    if (join.table.args || join.table.json_table ||
        !append_item_columns(catalog, ctes, join.table.name, join.table.alias, derived, layout)) {
      return false;
    }
  }
  const ColumnMap whole = build_column_map(layout);
  return !extract_where_join_keys(*select.where_clause, whole, left_width,
                                  layout.size() - left_width)
              .pairs.empty();
}

}  // namespace keldorn::sql
