/*
 * Moves a converted FROM source into the flat `from` fields of a SELECT block and copies it back
 * out.
 */
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

void set_first_from(SelectStmt& select, FromSource source) {
  select.from = std::move(source.name);
  select.from_alias = std::move(source.alias);
  select.from_subquery = std::move(source.derived);
  select.from_args = std::move(source.args);
  select.from_json_table = std::move(source.json_table);
  select.from_column_aliases = std::move(source.column_aliases);
}

FromSource first_from(const SelectStmt& select) {
  FromSource source;
  // The alias is used only when `from` is unset; with neither a name nor a derived table the
  // result has an empty name.
  source.name = select.from.value_or(select.from_subquery ? select.from_subquery->alias : "");
  source.alias = select.from_alias;
  source.column_aliases = select.from_column_aliases;
  source.args = select.from_args;
  source.derived = select.from_subquery;
  source.json_table = select.from_json_table;
  return source;
}

}  // namespace keldorn::sql
