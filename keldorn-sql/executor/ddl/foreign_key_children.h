// The tables whose foreign keys name a table as their parent, which DROP TABLE and
// TRUNCATE must not leave dangling. A table referencing itself is among them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

// Child table names in byte order, each once; `parent` in any ASCII case.
std::vector<std::string> foreign_key_children(const Catalog& catalog, std::string_view parent);

}  // namespace keldorn::sql
