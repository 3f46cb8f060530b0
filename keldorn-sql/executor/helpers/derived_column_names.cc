#include "keldorn-sql/executor/helpers/derived_column_names.h"

#include <algorithm>
#include <utility>

namespace keldorn::sql {

const SelectStmt* first_select(const SelectBody& body) {
  const SelectBody* at = &body;
  while (at->kind() == SelectBody::Kind::Compound) {
    at = &std::get<Box<CompoundSelect>>(at->node)->left;
  }
  return at->kind() == SelectBody::Kind::Select ? &*std::get<Box<SelectStmt>>(at->node) : nullptr;
}

std::vector<std::string> derived_column_names(const SelectBody& body,
                                              std::vector<std::string> names) {
  const SelectStmt* select = first_select(body);
  if (select == nullptr) return names;
  const auto wildcards = static_cast<std::size_t>(
      std::count_if(select->columns.begin(), select->columns.end(),
                    [](const SelectItem& item) { return item.kind != SelectItem::Kind::Expr; }));
  const std::size_t expressions = select->columns.size() - wildcards;
  if (names.size() < expressions) return names;
  const std::size_t spread = names.size() - expressions;
  if (wildcards == 0 ? spread != 0 : spread % wildcards != 0) return names;
  std::size_t at = 0;
  for (const SelectItem& item : select->columns) {
    if (item.kind != SelectItem::Kind::Expr) {
      at += spread / wildcards;
      continue;
    }
    if (const auto* q = item.expr.get_if<Expr::QualifiedColumn>(); q != nullptr && !item.alias) {
      names[at] = q->column;
    }
    ++at;
  }
  return names;
}

}  // namespace keldorn::sql
