/*
 * Takes the set exclusively and inserts the folded name, so "Docs" and "docs" make one entry.
 */
#include "keldorn-sql/schema/table_change_marks.h"

namespace keldorn::sql {

SqlResult<void> mark_table_changed(Catalog& catalog, std::string_view table) {
  auto marked = catalog.ann_marked_tables.exclusive();
  if (!marked) return std::unexpected(std::move(marked.error()));
  (*marked)->insert(ascii_lower(table));
  return {};
}

}  // namespace keldorn::sql
