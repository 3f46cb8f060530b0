/*
 * Decides from the parsed SELECT and the schema whether a bounded number of rows can answer it.
 * plan_topk rules out shapes and access paths the walk cannot serve, resolves the ORDER BY item to
 * a column through sort_column, finds where that column is stored, and evaluates LIMIT and OFFSET
 * last. Its plan tells decode_topk_key where to read each sort value. is_pk_ordered_query tests
 * the ordering separately and yields just a row cap.
 */
#include "keldorn-sql/executor/topk/plan_topk.h"

#include <limits>
#include <memory>
#include <string>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/executor/helpers/output_order.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/parser/volatile_calls.h"
#include "keldorn-sql/planner/plan_table_access.h"

namespace keldorn::sql {

namespace {

using base::ascii_lower;

std::optional<std::size_t> column_named(const TableSchema& table, std::string_view name) {
  // Only the requested name is lowered, so a schema column name must already be lower case to
  // match.
  std::string lower = ascii_lower(name);
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].name == lower) return i;
  }
  return std::nullopt;
}

bool names_this_table(const SelectStmt& select, const TableSchema& table,
                      std::string_view qualifier) {
  std::string lower = ascii_lower(qualifier);
  // An alias hides the table's own name: after FROM t AS x, x.a is a column of this table but t.a
  // is not.
  if (select.from_alias) return ascii_lower(*select.from_alias) == lower;
  return lower == table.name;
}

struct SortColumn {
  std::size_t position = 0;
  std::optional<Collation> collation;
};

// A plain column reference, bare or qualified by this table, optionally under COLLATE.
std::optional<SortColumn> order_key_by_expr(const Expr& expr, const SelectStmt& select,
                                            const TableSchema& table) {
  const Expr* e = &expr;
  std::optional<Collation> collation;
  if (const auto* collate = e->get_if<Expr::Collate>()) {
    if (!collate->expr) return std::nullopt;
    collation = collate->collation;
    // One COLLATE is peeled off. A second one beneath it is not a column reference, so nested
    // COLLATEs yield no sort column.
    e = &*collate->expr;
  }
  std::optional<std::size_t> position;
  if (const auto* column = e->get_if<Expr::Column>()) {
    position = column_named(table, column->name);
  } else if (const auto* qualified = e->get_if<Expr::QualifiedColumn>()) {
    if (names_this_table(select, table, qualified->table)) {
      position = column_named(table, qualified->column);
    }
  }
  if (!position) return std::nullopt;
  return SortColumn{*position, collation};
}

// The expression of the select item whose alias an ORDER BY name refers to.
const Expr* aliased_expr(const SelectStmt& select, const std::optional<std::string>& name) {
  if (!name) return nullptr;
  std::string lower = ascii_lower(*name);
  for (const SelectItem& item : select.columns) {
    if (item.kind == SelectItem::Kind::Expr && item.alias && ascii_lower(*item.alias) == lower) {
      return &item.expr;
    }
  }
  return nullptr;
}

// The column the select item at output position `ordinal` reads, a wildcard standing
// for all of the table's columns in order.
std::optional<SortColumn> order_key_by_ordinal(const SelectStmt& select, std::size_t ordinal,
                                               const TableSchema& table) {
  // The ordinal counts from zero. On a three-column table, SELECT *, b with ordinal 3 leaves 3 - 3
  // = 0 after the wildcard and lands on b; SELECT b, * with ordinal 2 leaves 1 and lands on the
  // table's second column.
  std::size_t remaining = ordinal;
  for (const SelectItem& select_item : select.columns) {
    if (select_item.kind != SelectItem::Kind::Expr) {
      if (remaining < table.columns.size()) return SortColumn{remaining, std::nullopt};
      remaining -= table.columns.size();
      continue;
    }
    if (remaining == 0) return order_key_by_expr(select_item.expr, select, table);
    --remaining;
  }
  return std::nullopt;
}

std::optional<SortColumn> sort_column(const OrderByItem& item, const SelectStmt& select,
                                      const TableSchema& table) {
  // A matching alias is tried before the ordinal and the item's own expression: with SELECT b AS a
  // and the output name a, the sort column is b even if the table has a column a.
  if (const Expr* aliased = aliased_expr(select, item.output_name)) {
    return order_key_by_expr(*aliased, select, table);
  }
  if (item.output_ordinal) return order_key_by_ordinal(select, *item.output_ordinal, table);
  return order_key_by_expr(item.expr, select, table);
}

// A DEFAULT that calls a volatile function gives old rows a different sort key on
// every read.
bool has_volatile_default(const ColumnSchema& column) {
  if (!column.default_expr) return false;
  std::optional<std::string> volatile_call;
  find_volatile_call(*column.default_expr, volatile_call);
  return volatile_call.has_value();
}

bool select_list_has_aggregate_or_window(const SelectStmt& select) {
  for (const SelectItem& item : select.columns) {
    if (item.kind == SelectItem::Kind::Expr && contains_aggregate(item.expr, true)) return true;
  }
  return false;
}

bool is_single_table(const SelectStmt& select) {
  return select.from && !select.from_subquery && !select.from_args && !select.from_json_table &&
         select.joins.empty();
}

bool orders_by_key_bytes(const ColumnSchema& column) {
  ValueTag tag = column.data_type.tag;
  return tag != ValueTag::Interval && tag != ValueTag::Array && tag != ValueTag::Vector;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares before adding, since the unsigned sum would wrap: the largest value plus 5 would come
  // out as 4, a tiny row count, instead of staying at the maximum.
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

SqlResult<std::optional<TopKPlan>> plan_topk(const SelectStmt& select, const TableSchema& table) {
  if (select.order_by.size() != 1 || !select.limit || !select.group_by.empty() || select.having ||
      select.distinct || !is_single_table(select)) {
    return std::nullopt;
  }
  if (select_list_has_aggregate_or_window(select)) return std::nullopt;
  // A bound read from a subquery is known only once the statement runs it (EXPLAIN
  // does not): a run plans again with its value.
  if (contains_subquery(*select.limit) || (select.offset && contains_subquery(*select.offset))) {
    return std::nullopt;
  }
  // The walk tests one pushed-down predicate and nothing else.
  const Expr* where = select.where_clause ? &*select.where_clause : nullptr;
  PushedPredicate filter = push_key_predicate(where, table);
  // A WHERE that is not pushed down declines the plan, because rows failing it would otherwise
  // take places among the k kept.
  if (where != nullptr && filter.empty()) return std::nullopt;
  // A key lookup, key range or inverted search reads fewer rows on the general path. An
  // index walk may stand: the read counts its entries and walks the whole table
  // instead when the range holds too much of it, and the top-k walk serves only then.
  const ScanPlan access = plan_table_access(table, where, true);
  if (!access.is<ScanPlan::FullScan>() && !access.is<ScanPlan::IndexScan>()) {
    return std::nullopt;
  }
  const OrderByItem& item = select.order_by[0];
  auto column = sort_column(item, select, table);
  if (!column) return std::nullopt;
  const ColumnSchema& schema_column = table.columns[column->position];
  if (schema_column.is_virtual() || has_volatile_default(schema_column)) return std::nullopt;
  TopKPlan plan;
  plan.column = column->position;
  plan.key_column_count = table.primary_key.size();
  plan.collation = static_cast<std::uint8_t>(column->collation.value_or(schema_column.collation));
  bool found = false;
  for (std::size_t i = 0; i < table.primary_key.size(); ++i) {
    // The position stored is the place within the key, not in the schema. With columns a, b, c and
    // PRIMARY KEY (c, a), ordering by a gives column 0 and key_position 1.
    if (table.primary_key[i] == column->position) {
      plan.key_source = KeySource::Key;
      plan.key_position = i;
      found = true;
      break;
    }
  }
  if (!found) {
    for (std::size_t i = 0; i < table.value_columns.size(); ++i) {
      // value_columns and physical_positions run in parallel, so a match at i is usable only if i
      // has a physical position; otherwise the plan is declined below.
      if (table.value_columns[i] == column->position && i < table.physical_positions.size()) {
        plan.key_source = KeySource::Row;
        plan.key_position = table.physical_positions[i];
        found = true;
        break;
      }
    }
  }
  if (!found) return std::nullopt;
  // Evaluated after every reason to decline, so a declined query reports no LIMIT or OFFSET error
  // from here.
  auto limit = eval_row_count_limit(*select.limit, nullptr);
  if (!limit) return std::unexpected(std::move(limit.error()));
  std::uint64_t offset = 0;
  if (select.offset) {
    auto n = eval_row_count_limit(*select.offset, nullptr);
    if (!n) return std::unexpected(std::move(n.error()));
    offset = *n;
  }
  // Skipped rows must be kept too: LIMIT 10 OFFSET 5 needs k = 15. LIMIT 0 returns nothing
  // whatever the offset, so k is 0 rather than 5.
  plan.k = *limit == 0 ? 0 : saturating_add(*limit, offset);
  plan.integer_key = table.primary_key.size() == 1 &&
                     table.columns[table.primary_key[0]].data_type.tag == ValueTag::Integer;
  plan.descending = item.descending;
  // Without an explicit NULLS clause, NULLs come first in ascending order and last in descending
  // order, as if NULL were the smallest value.
  plan.nulls_first = item.nulls_first.value_or(!item.descending);
  plan.filter = std::move(filter);
  return plan;
}

std::optional<std::uint64_t> is_pk_ordered_query(const SelectStmt& select,
                                                 const TableSchema& table) {
  if (!select.group_by.empty() || select.having || select.distinct) return std::nullopt;
  if (select.order_by.size() > 1) return std::nullopt;
  if (select.order_by.size() == 1) {
    const OrderByItem& item = select.order_by[0];
    const auto* column = item.expr.get_if<Expr::Column>();
    if (item.descending || column == nullptr || item.output_ordinal) return std::nullopt;
    const Expr* aliased = aliased_expr(select, item.output_name);
    // An alias may rename another column: SELECT b AS a ordered by a sorts by b, so key order on a
    // would be wrong. SELECT a AS a passes, since both expressions are equal.
    if (aliased != nullptr && !(*aliased == item.expr)) return std::nullopt;
    if (table.primary_key.empty()) return std::nullopt;
    auto position = column_named(table, column->name);
    // Under PRIMARY KEY (a, b) rows come sorted by a, while b starts over for each a, so only the
    // leading column qualifies.
    if (!position || *position != table.primary_key[0]) return std::nullopt;
    const ColumnSchema& key = table.columns[*position];
    if (key.collation != Collation::Binary || !orders_by_key_bytes(key)) return std::nullopt;
  }
  if (select_list_has_aggregate_or_window(select)) return std::nullopt;
  if (!select.limit) return std::nullopt;
  auto limit = eval_row_count_limit(*select.limit, nullptr);
  if (!limit) return std::nullopt;
  std::uint64_t offset = 0;
  if (select.offset) {
    if (auto n = eval_row_count_limit(*select.offset, nullptr)) offset = *n;
  }
  return saturating_add(*limit, offset);
}

}  // namespace keldorn::sql
