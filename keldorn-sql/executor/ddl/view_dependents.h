// The views whose stored bodies name a relation anywhere: in FROM, a JOIN, a derived
// table, a WITH body or a subquery (a WITH name that shadows it does not count). Each
// body is parsed again; one that no longer parses names nothing. DROP TABLE refuses
// while the list is not empty, and RENAME TABLE rewrites each body on it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

// The stored view names, in byte order.
std::vector<std::string> views_naming(const Catalog& catalog, std::string_view relation);

}  // namespace keldorn::sql
