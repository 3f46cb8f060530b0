#include "keldorn-sql/executor/join/where_keyed_join.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/join_sources.h"
#include "keldorn-sql/executor/helpers/table_function_rows.h"
#include "keldorn-sql/executor/join/keys/join_key_extraction.h"
#include "keldorn-sql/executor/join/lateral_join.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {
namespace {

// One FROM item as the keys see it: its label, its columns when the text tells them,
// and where they start in the layout of every item.
struct Item {
  std::string label;
  std::optional<std::vector<ColumnSchema>> columns;
  std::size_t start = 0;
  bool lateral = false;
  const JoinClause* join = nullptr;  // none for the first item
};

std::optional<std::vector<ColumnSchema>> known(std::vector<ColumnSchema> columns) {
  if (columns.empty()) return std::nullopt;
  return columns;
}

std::vector<ColumnSchema> named(std::span<const std::string> names,
                                std::span<const Collation> collations = {}) {
  std::vector<ColumnSchema> columns;
  for (const std::string& name : names) {
    ColumnSchema c;
    c.name = name;
    c.position = static_cast<std::uint16_t>(columns.size());
    if (columns.size() < collations.size()) c.collation = collations[columns.size()];
    columns.push_back(std::move(c));
  }
  return columns;
}

// A table function's columns, as its call tells them.
std::optional<std::vector<ColumnSchema>> function_columns(const Catalog& catalog,
                                                          const FromSource& source) {
  auto names = table_function_columns(source, catalog);
  if (!names) return std::nullopt;
  return known(named(*names));
}

// A stored table's columns, a WITH entry's as its run names them, or those a derived
// table's text gives it; none for a view, a system table or a WITH entry whose text does
// not tell them.
std::optional<std::vector<ColumnSchema>> item_columns(const Catalog& catalog,
                                                      std::span<const std::string> ctes,
                                                      const CteScope& scope,
                                                      const std::string& lowered,
                                                      const DerivedTable* derived) {
  if (derived != nullptr) return known(lateral_columns(catalog, scope, *derived));
  if (std::find(ctes.begin(), ctes.end(), lowered) != ctes.end()) {
    const MaterializedCte* entry = scope.find(lowered);
    if (entry == nullptr) return std::nullopt;
    return known(named(entry->columns, entry->collations));
  }
  if (const TableSchema* table = get_table_ci(catalog, lowered)) return table->columns;
  return std::nullopt;
}

// The item a FROM source makes: labelled and read as the executor labels and reads it.
Item item_of(const Catalog& catalog, std::span<const std::string> ctes, const CteScope& scope,
             const FromSource& source) {
  Item item;
  const DerivedTable* derived = source.derived ? &*source.derived : nullptr;
  item.lateral = derived != nullptr && derived->lateral;
  item.label = derived != nullptr ? base::ascii_lower(derived->alias)
                                  : normalize_identifier(source.name, source.alias);
  item.columns = reads_table_function(source)
                     ? function_columns(catalog, source)
                     : item_columns(catalog, ctes, scope, base::ascii_lower(source.name), derived);
  return item;
}

std::vector<Item> from_items(const Catalog& catalog, const SelectStmt& select,
                             std::span<const std::string> ctes, const CteScope& scope) {
  std::vector<Item> items{item_of(catalog, ctes, scope, first_from(select))};
  for (const JoinClause& join : select.joins) {
    items.push_back(item_of(catalog, ctes, scope, join.table));
    items.back().join = &join;
  }
  return items;
}

// Whether the column reference means the same column whatever the unknown items hold:
// it names its item, and that item is not one of them.
bool names_known_item(const Expr& e, std::span<const Item> items) {
  const auto* q = e.get_if<Expr::QualifiedColumn>();
  if (q == nullptr) return false;
  const std::string qualifier = base::ascii_lower(q->table);
  return std::none_of(items.begin(), items.end(),
                      [&](const Item& item) { return !item.columns && item.label == qualifier; });
}

bool unaffected(const Expr* conjunct, std::span<const Item> items) {
  const auto& eq = *conjunct->get_if<Expr::BinaryOp>();
  return names_known_item(*eq.left, items) && names_known_item(*eq.right, items);
}

// The WHERE conjuncts that key the join of items[at] with the items before it.
std::vector<const Expr*> keys_of(const Expr& where, const ColumnMap& whole,
                                 std::span<const Item> items, std::size_t at) {
  const std::size_t width = items[at].columns ? items[at].columns->size() : 0;
  std::vector<const Expr*> taken;
  extract_where_join_keys(where, whole, items[at].start, width, &taken);
  return taken;
}

bool keyable(const JoinClause& join) {
  const bool inner = join.join_type == JoinType::Cross || join.join_type == JoinType::Inner;
  return inner && !join.on_clause;
}

}  // namespace

bool last_join_takes_where_keys(const Catalog& catalog, const SelectStmt& select,
                                std::span<const std::string> ctes, const CteScope& columns) {
  if (select.joins.empty() || !select.where_clause) return false;
  if (!select.from && !select.from_subquery) return false;
  if (!keyable(select.joins.back())) return false;
  std::vector<Item> items = from_items(catalog, select, ctes, columns);
  if (items.back().lateral || !items.back().columns) return false;
  std::vector<ColumnSchema> layout;
  for (Item& item : items) {
    item.start = layout.size();
    if (item.columns) append_qualified_columns(layout, item.label, *item.columns);
  }
  const ColumnMap whole = build_column_map(layout);
  const Expr& where = *select.where_clause;
  const bool all_known = std::all_of(items.begin(), items.end(),
                                     [](const Item& item) { return item.columns.has_value(); });
  const std::vector<const Expr*> taken = keys_of(where, whole, items, items.size() - 1);
  if (all_known) return !taken.empty();
  // A LATERAL item's run that names a column a key before it reads makes the executor
  // join every item again without keys; a key naming known items only never meets it.
  for (std::size_t i = 1; i + 1 < items.size(); ++i) {
    if (!items[i].lateral || items[i].columns) continue;
    for (std::size_t j = 1; j < i; ++j) {
      if (items[j].lateral || !keyable(*items[j].join)) continue;
      const std::vector<const Expr*> before = keys_of(where, whole, items, j);
      if (!std::all_of(before.begin(), before.end(),
                       [&](const Expr* c) { return unaffected(c, items); })) {
        return false;
      }
    }
  }
  return std::any_of(taken.begin(), taken.end(),
                     [&](const Expr* c) { return unaffected(c, items); });
}

}  // namespace keldorn::sql
