// Whether a query changes data: an INSERT, UPDATE or DELETE as its body, as a WITH
// entry's body or as an arm of a set operation in either. Asked before a query runs, to
// give it a write transaction and the road that runs such bodies.
#pragma once

#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

// The body itself is an INSERT, UPDATE or DELETE; a compound is not looked through.
bool is_data_changing_body(const SelectBody& body);
// A compound is looked through, left side first; INSERT, UPDATE and DELETE bodies
// change data.
bool query_body_changes_data(const SelectBody& body);
// The WITH bodies or the body change data.
bool query_changes_data(const SelectQuery& query);

}  // namespace keldorn::sql
