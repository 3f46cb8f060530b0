#include "keldorn-sql/executor/write/insert_copy_tables.h"

#include <string>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/table_triggers.h"
#include "keldorn-sql/schema/transition_scopes.h"

namespace keldorn::sql {

namespace {

// The single SELECT block the query is, when it reads one table name and nothing else
// shapes its rows.
const SelectStmt* plain_table_read(const SelectQuery& query) {
  if (!query.ctes.empty() || query.recursive) return nullptr;
  const auto* block = std::get_if<Box<SelectStmt>>(&query.body.node);
  if (block == nullptr || !*block) return nullptr;
  const SelectStmt& select = **block;
  if (!select.from || select.from_subquery || select.from_args || select.from_json_table) {
    return nullptr;
  }
  if (!select.joins.empty() || select.distinct || select.where_clause || !select.order_by.empty() ||
      select.limit || select.offset || !select.group_by.empty() || select.having) {
    return nullptr;
  }
  return &select;
}

// A stored table of the catalog's own under that lower-cased name: no view, materialized
// view, system table or trigger's transition table answers to it.
const TableSchema* stored_table(const Catalog& catalog, const std::string& name) {
  if (catalog.views.contains(name) || catalog.matviews.contains(name) ||
      catalog.system_tables.contains(name) || find_transition_binding(name)) {
    return nullptr;
  }
  return get_table(catalog, name);
}

bool has_enabled_trigger(const Catalog& catalog, std::string_view table) {
  for (const TriggerDef& trigger : table_triggers(catalog, table)) {
    if (trigger.enabled) return true;
  }
  return false;
}

// Nothing the ordinary way checks or computes for a row of the target.
bool target_writes_plain(const Catalog& catalog, const std::string& name,
                         const TableSchema& target) {
  if (!target.indexes.empty() || !target.foreign_keys.empty() ||
      !target.check_constraints.empty()) {
    return false;
  }
  for (const ColumnSchema& column : target.columns) {
    if (column.check_expr || column.check_sql) return false;
  }
  return !has_enabled_trigger(catalog, name) && !has_enabled_trigger(catalog, target.name);
}

// Every source value already is what the target column would coerce it to, and a
// stored row of the source reads the same under either schema.
bool same_layout(const TableSchema& source, const TableSchema& target) {
  if (source.columns.size() != target.columns.size() || source.strict != target.strict ||
      source.primary_key != target.primary_key ||
      source.physical_to_logical != target.physical_to_logical ||
      !source.dropped_positions.empty() || !target.dropped_positions.empty() ||
      source.value_columns.size() != target.value_columns.size()) {
    return false;
  }
  for (std::size_t slot : target.physical_to_logical) {
    if (slot == kDroppedSlot) return false;
  }
  for (std::size_t i = 0; i < target.columns.size(); ++i) {
    const ColumnSchema& from = source.columns[i];
    const ColumnSchema& to = target.columns[i];
    if (from.position != to.position || from.data_type != to.data_type ||
        from.collation != to.collation) {
      return false;
    }
    if (from.generated_kind || to.generated_kind || from.generated_expr || to.generated_expr) {
      return false;
    }
    if (from.default_expr || to.default_expr || from.default_sql || to.default_sql) return false;
    if (from.nullable && !to.nullable) return false;
  }
  return true;
}

// No column list, or the target's columns in table order.
bool lists_every_column(const InsertStmt& insert, const TableSchema& target) {
  if (insert.columns.empty()) return true;
  if (insert.columns.size() != target.columns.size()) return false;
  for (std::size_t i = 0; i < target.columns.size(); ++i) {
    if (!base::ascii_iequals(insert.columns[i], target.columns[i].name)) return false;
  }
  return true;
}

// `*`, or each source column in table order, bare or under the FROM item's name.
bool selects_every_column(const SelectStmt& select, const TableSchema& source) {
  if (select.columns.size() == 1 && select.columns[0].kind == SelectItem::Kind::AllColumns) {
    return true;
  }
  // Renamed columns answer to other names than the schema's.
  if (!select.from_column_aliases.empty()) return false;
  if (select.columns.size() != source.columns.size()) return false;
  const std::string& qualifier = select.from_alias ? *select.from_alias : *select.from;
  for (std::size_t i = 0; i < source.columns.size(); ++i) {
    const SelectItem& item = select.columns[i];
    if (item.kind != SelectItem::Kind::Expr) return false;
    const std::string& wanted = source.columns[i].name;
    if (const auto* bare = item.expr.get_if<Expr::Column>()) {
      if (!base::ascii_iequals(bare->name, wanted)) return false;
    } else if (const auto* qualified = item.expr.get_if<Expr::QualifiedColumn>()) {
      if (!base::ascii_iequals(qualified->table, qualifier) ||
          !base::ascii_iequals(qualified->column, wanted)) {
        return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<CopyTables> insert_copy_tables(const Catalog& catalog, const InsertStmt& insert,
                                             const CteScope* ctes) {
  if (insert.on_conflict || insert.returning) return std::nullopt;
  if (ctes != nullptr && !ctes->entries.empty()) return std::nullopt;
  const auto* query = std::get_if<SelectQuery>(&insert.source.node);
  if (query == nullptr) return std::nullopt;
  const SelectStmt* select = plain_table_read(*query);
  if (select == nullptr) return std::nullopt;
  const std::string target_name = ascii_lower(insert.table);
  const std::string source_name = ascii_lower(*select->from);
  const TableSchema* target = stored_table(catalog, target_name);
  const TableSchema* source = stored_table(catalog, source_name);
  if (target == nullptr || source == nullptr || target == source) return std::nullopt;
  if (!target_writes_plain(catalog, target_name, *target)) return std::nullopt;
  if (!same_layout(*source, *target)) return std::nullopt;
  if (!lists_every_column(insert, *target) || !selects_every_column(*select, *source)) {
    return std::nullopt;
  }
  return CopyTables{source, target};
}

}  // namespace keldorn::sql
