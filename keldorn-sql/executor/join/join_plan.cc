/*
 * Compiles a joined SELECT into a plan, or returns none as soon as some part of the statement does
 * not fit. Sources are resolved first, then the needed columns, then each JOIN clause's keys
 * against the layout grown so far. WHERE conjuncts that the keys decide are cut from a copy of the
 * statement. Last, the WHERE clause is searched for a full primary key of the first table.
 */
#include "keldorn-sql/executor/join/join_plan.h"

#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/executor/helpers/compile_check.h"
#include "keldorn-sql/executor/helpers/key_source.h"
#include "keldorn-sql/executor/join/join_needed_columns.h"
#include "keldorn-sql/executor/join/join_type_rows.h"
#include "keldorn-sql/executor/join/keys/join_key_extraction.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/planner/conjuncts.h"
#include "keldorn-sql/planner/table_column_lookup.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {
namespace {

using base::ascii_lower;

bool has_virtual_column(const TableSchema& table) {
  for (const ColumnSchema& column : table.columns) {
    if (column.is_virtual()) return true;
  }
  return false;
}

// The first table's column that `expr` plainly names, as the general join's narrowing
// of that table reads a conjunct.
std::optional<std::size_t> first_table_column(const Expr& expr,
                                              std::span<const JoinSource> sources) {
  if (const auto* q = expr.get_if<Expr::QualifiedColumn>()) {
    if (ascii_lower(q->table) != sources[0].qualifier) return std::nullopt;
    return find_table_column(*sources[0].table, q->column);
  }
  const auto* c = expr.get_if<Expr::Column>();
  if (c == nullptr) return std::nullopt;
  // A bare name counts only if the first table has it and no other source does: with `id` in both
  // tables, `id = 5` fixes nothing, while `t.id = 5` does.
  auto position = find_table_column(*sources[0].table, c->name);
  for (std::size_t i = 1; position && i < sources.size(); ++i) {
    if (find_table_column(*sources[i].table, c->name)) return std::nullopt;
  }
  return position;
}

}  // namespace

std::optional<std::vector<OuterKeyPart>> first_table_key_lookup(
    const Expr& where, std::span<const JoinSource> sources) {
  const TableSchema& table = *sources[0].table;
  // Without this exit a table with no primary key would pass the final loop with nothing to check
  // and return an empty key instead of none.
  if (table.primary_key.empty()) return std::nullopt;
  std::vector<std::optional<OuterKeyPart>> parts(table.primary_key.size());
  for (const Expr* conjunct : split_conjuncts(where)) {
    const auto* eq = conjunct->get_if<Expr::BinaryOp>();
    if (eq == nullptr || eq->op != BinaryOperator::Eq || !eq->left || !eq->right) continue;
    // The right side is tried as the operand first, then the left, so `id = 5` and `5 = id` give
    // the same part. Conjuncts of another shape are skipped, not refused, as they do not loosen
    // the key.
    std::optional<KeyOperand> operand = key_operand_of(*eq->right);
    const Expr* column = &*eq->left;
    if (!operand) {
      operand = key_operand_of(*eq->left);
      column = &*eq->right;
    }
    if (!operand) continue;
    auto position = first_table_column(*column, sources);
    if (!position) continue;
    for (std::size_t k = 0; k < table.primary_key.size(); ++k) {
      if (table.primary_key[k] != *position) continue;
      // A key column that fails this test ends the search, since the key could no longer be
      // complete.
      if (!plain_key_column(table.columns[*position])) return std::nullopt;
      // Two equalities on one key column: the WHERE clause decides between them.
      if (parts[k]) return std::nullopt;
      parts[k] = OuterKeyPart{std::move(*operand)};
      break;
    }
  }
  std::vector<OuterKeyPart> key;
  // The key must be whole: for primary key (a, b), `b = $1 AND a = 7` gives {7, $1} in key order,
  // while `a = 7` alone gives none.
  for (auto& part : parts) {
    if (!part) return std::nullopt;
    key.push_back(std::move(*part));
  }
  return key;
}

std::optional<JoinPlan> compile_select_sources(const Catalog& catalog, const SelectStmt& select) {
  if (select.joins.empty() || !select.from || select.from_subquery || select.from_json_table ||
      select.from_args || !select.from_column_aliases.empty()) {
    return std::nullopt;
  }
  for (const JoinClause& join : select.joins) {
    const FromSource& source = join.table;
    if (source.args || source.derived || source.json_table || !source.column_aliases.empty()) {
      return std::nullopt;
    }
  }
  JoinPlan plan;
  auto add_source = [&](const std::string& written, const std::optional<std::string>& alias) {
    const std::string name = ascii_lower(written);
    // No view, materialised view or system table answers as a stored table, and only a
    // committed one's reads are keyed by the commit generation the join cache is.
    const TableSchema* table = committed_table(catalog, name);
    if (table == nullptr) return false;
    plan.source_names.push_back(name);
    // The plan owns a copy of the schema, so it does not depend on the catalog's object after
    // compiling.
    plan.tables.push_back(std::make_shared<const TableSchema>(*table));
    plan.sources.push_back(JoinSource{normalize_identifier(written, alias), nullptr});
    return true;
  };
  if (!add_source(*select.from, select.from_alias)) return std::nullopt;
  for (const JoinClause& join : select.joins) {
    if (!add_source(join.table.name, join.table.alias)) return std::nullopt;
  }
  // The source pointers aim at the schemas held by `tables`, not at elements of the vector, so
  // they stay valid when the plan is moved or copied, as long as `tables` keeps its entries.
  for (std::size_t i = 0; i < plan.sources.size(); ++i)
    plan.sources[i].table = plan.tables[i].get();

  std::optional<JoinNeededColumns> needed = join_needed_columns(select, plan.sources);
  if (!needed) return std::nullopt;
  plan.needed_columns = std::move(needed->per_source);
  plan.projection = std::move(needed->output);

  append_join_columns(plan.columns, plan.sources[0]);
  std::size_t left_width = plan.tables[0]->columns.size();
  // `whole` covers every source from the start, while `map` knows only the tables joined so far;
  // key extraction is given both.
  const ColumnMap whole = build_column_map(join_output_columns(plan.sources));
  const Expr* where = select.where_clause ? &*select.where_clause : nullptr;
  std::vector<std::vector<const Expr*>> taken(select.joins.size());
  ColumnMap map = build_column_map(plan.columns);
  for (std::size_t k = 0; k < select.joins.size(); ++k) {
    const std::size_t joined_width = plan.columns.size();
    append_join_columns(plan.columns, plan.sources[k + 1]);
    // Only the columns just appended are added, so the map and `columns` must grow together, in
    // the same order.
    map.extend(std::span<const ColumnSchema>(plan.columns).subspan(joined_width));
    JoinKeySpec keys = join_clause_keys(select.joins[k], where, map, whole, left_width,
                                        plan.tables[k + 1]->columns.size(), &taken[k]);
    const bool evaluates_on = !keys.keys_only && select.joins[k].on_clause;
    plan.join_specs.push_back(
        JoinSpec{std::move(keys.pairs), std::move(keys.collations), keys.keys_only});
    plan.step_columns.push_back(evaluates_on ? map : ColumnMap());
    // Recorded before the width grows: tables of 2, 3 and 4 columns give left widths 2 and 5.
    plan.left_widths.push_back(left_width);
    left_width += plan.tables[k + 1]->columns.size();
  }
  const std::vector<const Expr*> decided = where_conjuncts_decided(select.joins, taken);
  if (!decided.empty()) {
    auto stage = std::make_shared<SelectStmt>(select);
    // The decided pointers come from the original WHERE tree, so that tree is filtered, not the
    // one in the copy. With nothing decided, `stage_select` stays null.
    stage->where_clause = where_without(*where, decided);
    plan.stage_select = std::move(stage);
  }
  // Positions are split at the last clause's left width. `back()` is valid because a SELECT
  // without joins has already returned.
  plan.last_step_output = needed_column_set(*plan.projection, plan.left_widths.back());
  plan.projected_columns = select_schema_columns(plan.columns, *plan.projection);

  // A single join type that fails the test rules out the key lookup for the whole statement.
  bool first_rows_kept = true;
  for (const JoinClause& join : select.joins) {
    first_rows_kept = first_rows_kept && keeps_every_first_row(join.join_type);
  }
  if (first_rows_kept && select.where_clause && !has_virtual_column(*plan.tables[0])) {
    plan.outer_key = first_table_key_lookup(*select.where_clause, plan.sources);
  }
  return plan;
}

}  // namespace keldorn::sql
