/*
 * Answers a name clash by probing four sources in turn, stopping at the first hit.
 */
#include "keldorn-sql/executor/ddl/relation_names.h"

#include <string>

#include "keldorn-sql/schema/transition_scopes.h"

namespace keldorn::sql {

bool relation_name_in_use(const Catalog& catalog, std::string_view name) {
  // Declared outside the branch because `name` may view it until the return.
  std::string folded;
  if (has_ascii_upper(name)) {
    folded = ascii_lower(name);
    name = folded;
  }
  return find_transition_binding(name).has_value() || catalog.matviews.contains(name) ||
         catalog.relation_aliases.contains(name) || catalog.tables.contains(name);
}

}  // namespace keldorn::sql
