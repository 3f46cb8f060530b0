/*
 * Tells whether a query writes data, looking at the bodies in its WITH list first and then at its
 * main body, through the branches of set operations.
 */
#include "keldorn-sql/parser/data_changing_query.h"

namespace keldorn::sql {

bool is_data_changing_body(const SelectBody& body) {
  switch (body.kind()) {
    case SelectBody::Kind::Insert:
    case SelectBody::Kind::Update:
    case SelectBody::Kind::Delete:
      return true;
    case SelectBody::Kind::Select:
    case SelectBody::Kind::Compound:
      return false;
  }
  return false;
}

bool query_body_changes_data(const SelectBody& body) {
  const SelectBody* b = &body;
  // The left branch is searched by recursion and the right one by moving b, so a long chain on the
  // right adds no stack depth.
  while (const auto* compound = std::get_if<Box<CompoundSelect>>(&b->node)) {
    if (!*compound) return false;
    if (query_body_changes_data((*compound)->left)) return true;
    b = &(*compound)->right;
  }
  return is_data_changing_body(*b);
}

bool query_changes_data(const SelectQuery& query) {
  for (const auto& cte : query.ctes) {
    if (query_body_changes_data(cte.body)) return true;
  }
  return query_body_changes_data(query.body);
}

}  // namespace keldorn::sql
