// The triggers filed under a table, in catalog order. Triggers are filed under the
// table's lower-cased name; a name in any letter case finds them.
#pragma once

#include <span>
#include <string_view>

#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

std::span<const TriggerDef> table_triggers(const Catalog& catalog, std::string_view table);

}  // namespace keldorn::sql
