// Whether a rewritten literal INSERT must take the full statement path: some table has
// an enabled trigger, or a stored expression (DEFAULT, GENERATED, CHECK, a table CHECK,
// an index predicate or expression key) holds a parameter or a subquery.
#pragma once

#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

bool has_enabled_triggers(const Catalog& catalog);

}  // namespace keldorn::sql
