/*
 * Recurses into the left arm of a compound and loops down the right, so a long right-leaning chain
 * adds no stack depth; a leaf of another kind than Select counts as a change.
 */
#include "keldorn-sql/schema/query_body_mutation.h"

namespace keldorn::sql {

bool query_body_is_mutating(const SelectBody& body) {
  const SelectBody* current = &body;
  while (current->kind() == SelectBody::Kind::Compound) {
    const CompoundSelect& compound = *std::get<Box<CompoundSelect>>(current->node);
    if (query_body_is_mutating(compound.left)) return true;
    current = &compound.right;
  }
  return current->kind() != SelectBody::Kind::Select;
}

bool query_is_mutating(const SelectQuery& query) {
  for (const CteDefinition& cte : query.ctes) {
    if (query_body_is_mutating(cte.body)) return true;
  }
  return query_body_is_mutating(query.body);
}

}  // namespace keldorn::sql
