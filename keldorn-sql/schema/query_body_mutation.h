// Whether a query changes data: its body, or any WITH body, is (or holds on the left
// or right of a compound, however deep) an INSERT, UPDATE or DELETE.
#pragma once

#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

bool query_body_is_mutating(const SelectBody& body);
bool query_is_mutating(const SelectQuery& query);

}  // namespace keldorn::sql
