/*
 * Works out column names for a query used as a FROM item. Names come either from a result or, in
 * text_column_names, from inference over the query text with the catalog and the WITH entries in
 * scope. They are then matched by position to the select list of the leftmost SELECT, which tells
 * which names lose their qualifier. When the counts cannot be reconciled the names are left alone.
 */
#include "keldorn-sql/executor/helpers/derived_column_names.h"

#include <algorithm>
#include <utility>

#include "keldorn-sql/eval/output_columns.h"
#include "keldorn-sql/executor/helpers/table_function_rows.h"
#include "keldorn-sql/schema/catalog_relations.h"

namespace keldorn::sql {
namespace {

// The catalog's tables and the columns its table functions give.
class StatementRelations final : public RelationResolver {
 public:
  explicit StatementRelations(const Catalog& catalog) : catalog_(catalog), tables_(catalog) {}

  std::optional<std::string> stored_relation_name(std::string_view lowered) const override {
    return tables_.stored_relation_name(lowered);
  }
  const TableSchema* find_table(std::string_view name) const override {
    return tables_.find_table(name);
  }
  std::optional<std::vector<std::string>> function_columns(
      const FromSource& source) const override {
    return table_function_columns(source, catalog_);
  }

 private:
  const Catalog& catalog_;
  CatalogRelations tables_;
};

// The text's names as a run gives them: an unaliased qualified column, and each column
// a lone wildcard over one FROM item brings ("source.column" in the text), by its column
// alone.
std::vector<std::string> unqualified_names(const SelectQuery& query,
                                           std::vector<std::string> names) {
  // Explicit qualified columns are handled by this pass; the rest of the function deals with names
  // brought by a wildcard.
  names = derived_column_names(query.body, std::move(names));
  const SelectStmt* select = first_select(query.body);
  if (select == nullptr || !select->joins.empty()) return names;
  const auto wildcards =
      std::count_if(select->columns.begin(), select->columns.end(),
                    [](const SelectItem& item) { return item.kind != SelectItem::Kind::Expr; });
  // Holds the count of non-wildcard items only if there is exactly one wildcard. The next check
  // rejects other cases, including an empty list, where the subtraction wraps.
  const std::size_t expressions = select->columns.size() - 1;
  if (wildcards != 1 || names.size() < expressions) return names;
  std::size_t at = 0;
  for (const SelectItem& item : select->columns) {
    if (item.kind == SelectItem::Kind::Expr) {
      ++at;
      continue;
    }
    // The wildcard covers whatever the expressions leave. For SELECT *, d.i with names t.a, t.b, i
    // there is one expression, so two names are trimmed, to a and b, and i is not touched.
    for (std::size_t n = names.size() - expressions; n > 0; --n, ++at) {
      if (const std::size_t dot = names[at].find('.'); dot != std::string::npos) {
        names[at].erase(0, dot + 1);
      }
    }
  }
  return names;
}

}  // namespace

const SelectStmt* first_select(const SelectBody& body) {
  const SelectBody* at = &body;
  // For (A UNION B) EXCEPT C the walk goes from the EXCEPT to the UNION to A.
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
  // Testing for zero wildcards first also keeps the remainder from dividing by zero. For SELECT
  // a.*, x.i, b.* with 5 names the spread is 4, two per wildcard, so x.i is at index 2; with 4
  // names the spread of 3 does not divide and nothing is renamed.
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

std::vector<std::string> text_column_names(const Catalog& catalog, const CteScope& ctes,
                                           const SelectQuery& query) {
  CteColumnMap entries;
  for (const auto& [name, entry] : ctes.entries) {
    entries.emplace(name, RelationColumnSource{entry->columns, entry->collations});
  }
  std::vector<std::string> names;
  // If inference gives no columns the list stays empty, and the renaming below passes it through
  // empty.
  if (auto columns = infer_query_columns(StatementRelations(catalog), entries, query)) {
    for (const ColumnSchema& c : *columns) names.push_back(c.name);
  }
  return unqualified_names(query, std::move(names));
}

}  // namespace keldorn::sql
