#include "keldorn-sql/executor/dml/plan_single_table_access.h"

#include <algorithm>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/executor/helpers/compile_check.h"
#include "keldorn-sql/executor/helpers/scan_layout_select.h"
#include "keldorn-sql/executor/select/count_from_catalog.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {

namespace {

// One table by name, filtered by a WHERE, and nothing else that shapes the rows.
bool filtered_single_table(const SelectStmt& select) {
  return select.from && !select.from_subquery && !select.from_args && !select.from_json_table &&
         select.joins.empty() && !select.distinct && select.where_clause &&
         select.order_by.empty() && !select.limit && !select.offset && select.group_by.empty() &&
         !select.having;
}

// `SELECT COUNT(*) FROM t` and nothing more.
bool counts_whole_table(const SelectStmt& select) {
  return select.from && !select.from_subquery && !select.from_args && !select.from_json_table &&
         select.joins.empty() && !select.distinct && select.order_by.empty() && !select.limit &&
         !select.offset && counts_from_catalog(select);
}

const TableSchema* stored_table(const Catalog& catalog, const SelectStmt& select) {
  std::string name = base::ascii_lower(*select.from);
  if (get_view(catalog, name) != nullptr || get_matview(catalog, name) != nullptr ||
      names_temp_table(catalog, name)) {
    return nullptr;
  }
  return get_table_ci(catalog, name);
}

bool has_virtual_column(const TableSchema& table) {
  for (const ColumnSchema& column : table.columns) {
    if (column.is_virtual()) return true;
  }
  return false;
}

}  // namespace

bool where_uses_inverted_operator(const Expr& where) {
  std::vector<const Expr*> pending{&where};
  while (!pending.empty()) {
    const Expr& expr = *pending.back();
    pending.pop_back();
    if (const auto* binary = expr.get_if<Expr::BinaryOp>()) {
      if (binary->op == BinaryOperator::JsonContains ||
          binary->op == BinaryOperator::JsonPathMatch) {
        return true;
      }
      pending.push_back(&*binary->left);
      pending.push_back(&*binary->right);
    } else if (const auto* unary = expr.get_if<Expr::UnaryOp>()) {
      pending.push_back(&*unary->expr);
    } else if (const auto* is_null = expr.get_if<Expr::IsNull>()) {
      pending.push_back(&*is_null->expr);
    } else if (const auto* not_null = expr.get_if<Expr::IsNotNull>()) {
      pending.push_back(&*not_null->expr);
    } else if (const auto* between = expr.get_if<Expr::Between>()) {
      pending.push_back(&*between->expr);
      pending.push_back(&*between->low);
      pending.push_back(&*between->high);
    } else if (const auto* distinct = expr.get_if<Expr::IsDistinctFrom>()) {
      pending.push_back(&*distinct->left);
      pending.push_back(&*distinct->right);
    }
  }
  return false;
}

CompiledScanStage plan_single_table_access(const Catalog& catalog, const SelectStmt& select) {
  if (counts_whole_table(select)) {
    const TableSchema* table = stored_table(catalog, select);
    if (table == nullptr) return {};
    return CatalogCountScan{table->name};
  }
  if (!filtered_single_table(select) || where_uses_inverted_operator(*select.where_clause)) {
    return {};
  }
  if (auto lookup = PointLookup::compile(catalog, select)) {
    return KeyLookupScan{std::move(*lookup)};
  }
  const TableSchema* table = stored_table(catalog, select);
  if (table == nullptr || has_virtual_column(*table) || select_contains_subquery(select)) {
    return {};
  }
  // The general executor's plain route, planned as it plans it: without ORDER BY the
  // access path does not bear on the route, only on the walk.
  auto plain = plan_plain_select(select, *table, ScanPlan{ScanPlan::FullScan{}}, nullptr);
  if (!plain) return {};
  return PlannedScan{*table, std::move(*plain), select_needed_columns(*table, select)};
}

std::optional<std::map<std::uint16_t, std::size_t>> covering_index_columns(
    const TableSchema& table, const ScanPlan& plan, std::span<const std::size_t> needed) {
  const auto* scan = plan.get_if<ScanPlan::IndexScan>();
  if (scan == nullptr) return std::nullopt;
  const IndexDef* index = nullptr;
  for (const IndexDef& candidate : table.indexes) {
    if (candidate.name == scan->index_name) {
      index = &candidate;
      break;
    }
  }
  if (index == nullptr || index->predicate_expr || index->predicate_sql ||
      !index->kind.is_btree()) {
    return std::nullopt;
  }
  std::map<std::uint16_t, std::size_t> held;
  for (std::size_t ordinal = 0; ordinal < index->key_parts.size(); ++ordinal) {
    const auto* column = std::get_if<ColumnKey>(&index->key_parts[ordinal]);
    if (column != nullptr && column->collation == Collation::Binary) {
      held.emplace(column->position, ordinal);
    }
  }
  for (std::size_t position : needed) {
    const bool in_key = std::find(table.primary_key.begin(), table.primary_key.end(), position) !=
                        table.primary_key.end();
    if (!in_key && !held.contains(static_cast<std::uint16_t>(position))) return std::nullopt;
  }
  return held;
}

}  // namespace keldorn::sql
