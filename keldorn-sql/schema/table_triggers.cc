/*
 * Folds the name only when it holds an upper-case letter, then returns a view into the catalog's
 * own list, usable only while that list is unchanged.
 */
#include "keldorn-sql/schema/table_triggers.h"

#include <string>

#include "keldorn-base/ascii.h"

namespace keldorn::sql {

std::span<const TriggerDef> table_triggers(const Catalog& catalog, std::string_view table) {
  if (catalog.triggers.empty()) return {};
  // Declared outside the branch because `table` may point into it during the lookup.
  std::string folded;
  if (base::has_ascii_upper(table)) {
    folded = base::ascii_lower(table);
    table = folded;
  }
  auto filed = catalog.triggers.find(table);
  if (filed == catalog.triggers.end()) return {};
  return filed->second;
}

}  // namespace keldorn::sql
