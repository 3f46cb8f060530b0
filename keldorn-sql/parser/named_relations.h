// The relations a query names: every table, view or other relation in its FROM items
// and JOINs, in derived tables, in WITH bodies and in the subqueries of its
// expressions, at any depth, ASCII lower-cased. Names a WITH list of the query (or of
// a query around the place of use) defines are left out. The catalog is not asked:
// what a name stands for is the caller's to find.
#pragma once

#include <set>
#include <string>

#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

std::set<std::string> named_relations(const SelectQuery& query);

}  // namespace keldorn::sql
