/*
 * Renames a column or a table together with the stored texts and foreign keys that carry the old
 * name. Both operations edit a copy of the schema, and expressions are rewritten as SQL text and
 * parsed again so that text and tree stay in step. A column rename finishes its own table's copy
 * first, then publishes the child tables and the table itself. A table rename first works out the
 * new view and trigger texts, then changes storage, and last refiles the table, views and triggers
 * in the catalog. Child tables are the exception to that order: each is saved and published in one
 * step during the storage phase.
 */
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/executor/ddl/alter_table_operations.h"
#include "keldorn-sql/executor/ddl/catalog_records.h"
#include "keldorn-sql/executor/ddl/foreign_key_children.h"
#include "keldorn-sql/executor/ddl/relation_names.h"
#include "keldorn-sql/executor/ddl/view_definitions.h"
#include "keldorn-sql/executor/ddl/view_dependents.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/parser/named_relations.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/parser/stored_text_rename.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-sql/schema/table_change_marks.h"
#include "keldorn-txn/sql_hooks.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql {
namespace {

// Storage comes first, so a failed save leaves the catalog's entry as it was. The schema is taken
// by value because it is read for the save and then given away to the catalog.
SqlResult<void> publish(txn::WriteTxn& txn, Catalog& catalog, TableSchema schema) {
  if (auto saved = save_table_schema(txn, schema); !saved) return saved;
  return put_table_schema(catalog, std::move(schema));
}

// The column's expression text and tree carried over to the new column name.
SqlResult<void> rename_in_expression(std::optional<std::string>& sql, ExprPtr& expr,
                                     const std::string& old_name, const std::string& new_name,
                                     std::string_view table) {
  // A text without the old name needs no rewrite and keeps its tree. The search is only a quick
  // filter, and it needs old_name in lower case because the text is lowered for it.
  if (!sql || ascii_lower(*sql).find(old_name) == std::string::npos) return {};
  auto rewritten = rename_column_in_sql(*sql, old_name, new_name);
  std::optional<Expr> parsed;
  if (rewritten) {
    if (auto expression = parse_expression(*rewritten)) parsed = std::move(*expression);
  }
  // Parsed stays empty both when the rewrite fails and when its result does not parse, so both end
  // in the same refusal.
  if (!parsed) {
    return std::unexpected(SqlError::unsupported(
        fmt::format("cannot rename column {} of table {}: the expression {} cannot be rewritten "
                    "safely",
                    old_name, table, *sql)));
  }
  // Text and tree are replaced together, and only after the new text has parsed; a refusal leaves
  // both at their old values.
  sql = std::move(*rewritten);
  expr = std::make_shared<const Expr>(std::move(*parsed));
  return {};
}

SqlResult<void> rename_in_check(TableCheckConstraint& check, const std::string& old_name,
                                const std::string& new_name, std::string_view table) {
  std::optional<std::string> sql = check.sql;
  ExprPtr expr;
  if (auto r = rename_in_expression(sql, expr, old_name, new_name, table); !r) return r;
  // A null tree here means the text did not mention the column, so the check is left untouched.
  // The work is done on local values because this struct holds its text and tree directly, not as
  // the optional and pointer the helper takes.
  if (expr) {
    check.sql = std::move(*sql);
    check.expr = *expr;
  }
  return {};
}

// A view's or trigger's text under the table's new name, or the refusal naming it.
SqlResult<std::string> carried_text(std::string_view sql, std::string_view old_name,
                                    std::string_view new_name, std::string_view what) {
  auto rewritten = rename_relation_in_sql(sql, old_name, new_name);
  if (!rewritten) {
    return std::unexpected(SqlError::unsupported(fmt::format(
        "cannot rename table {} because {} cannot be rewritten safely", old_name, what)));
  }
  return std::move(*rewritten);
}

// What RENAME TABLE rewrites besides the table: every view whose body names it and
// every trigger filed under it or whose texts name it, all worked out before anything
// is written so that a refusal changes nothing.
struct Dependents {
  std::vector<ViewDef> views;
  std::vector<TriggerDef> triggers;
};

SqlResult<Dependents> carried_dependents(const Catalog& catalog, const std::string& old_name,
                                         const std::string& new_name) {
  Dependents out;
  for (const std::string& name : views_naming(catalog, old_name)) {
    ViewDef view = *get_view(catalog, name);
    auto text = carried_text(view.sql, old_name, new_name, fmt::format("view {}", view.name));
    if (!text) return std::unexpected(std::move(text.error()));
    auto parsed = parse_statement(*text, true);
    const auto* query = parsed ? parsed->get_if<SelectQuery>() : nullptr;
    // The rewritten view must still parse as a query and must no longer name the old table;
    // otherwise the rename is refused, since the view would point at a relation that is gone.
    if (query == nullptr || named_relations(*query).contains(old_name)) {
      return std::unexpected(SqlError::unsupported(
          fmt::format("cannot rename table {} because view {} cannot be rewritten safely", old_name,
                      view.name)));
    }
    view.sql = std::move(*text);
    out.views.push_back(std::move(view));
  }
  for (const auto& [target, list] : catalog.triggers) {
    // A trigger filed under one table can name another in its body, so the lists of all tables are
    // walked, not just the renamed table's.
    for (const TriggerDef& trigger : list) {
      TriggerDef changed = trigger;
      const std::string what = fmt::format("trigger {}", trigger.name);
      auto body = carried_text(trigger.body_sql, old_name, new_name, what);
      if (!body) return std::unexpected(std::move(body.error()));
      changed.body_sql = std::move(*body);
      if (trigger.when_sql) {
        auto when = carried_text(*trigger.when_sql, old_name, new_name, what);
        if (!when) return std::unexpected(std::move(when.error()));
        changed.when_sql = std::move(*when);
      }
      if (target == old_name) changed.target = new_name;
      // Only triggers that really changed are kept, so the others are not written again.
      if (!(changed == trigger)) out.triggers.push_back(std::move(changed));
    }
  }
  return out;
}

// The deferred checks of the table's rows follow it to its new name. Each queued check
// stays where it is and gains a renamed copy after the rest, so that a rollback to a
// savepoint taken before the rename drops the copies and keeps the checks.
void rename_table_in_pending_checks(txn::WriteTxn& txn, const std::string& old_name,
                                    const std::string& new_name) {
  std::vector<txn::PendingFkCheck> copies;
  for (const txn::PendingFkCheck& check : txn::pending_fk_checks(txn)) {
    if (check.child_table != old_name) continue;
    // Copies are gathered before any is queued, so the queue does not grow while it is being read.
    // A queue of [old, other] ends as [old, other, new].
    copies.push_back(check);
    copies.back().child_table = new_name;
  }
  for (txn::PendingFkCheck& copy : copies) txn::queue_fk_check(txn, std::move(copy));
}

}  // namespace

SqlResult<void> alter_rename_column(txn::WriteTxn& txn, Catalog& catalog, std::string_view table,
                                    const AlterTableOp::RenameColumn& rename) {
  const TableSchema* found = get_table_ci(catalog, table);
  if (found == nullptr) return std::unexpected(SqlError::table_not_found(std::string(table)));
  const std::string old_name = ascii_lower(rename.old_name);
  const std::string new_name = ascii_lower(rename.new_name);
  auto target = std::find_if(found->columns.begin(), found->columns.end(),
                             [&](const ColumnSchema& c) { return c.name == old_name; });
  if (target == found->columns.end()) {
    return std::unexpected(SqlError::column_not_found(rename.old_name));
  }
  for (const ColumnSchema& column : found->columns) {
    // The renamed column is part of this scan, so a new name that differs only in case is a
    // duplicate as well: a to A compares "a" with "a".
    if (column.name == new_name)
      return std::unexpected(SqlError::duplicate_column(rename.new_name));
  }
  TableSchema copy = *found;
  copy.columns[target - found->columns.begin()].name = new_name;
  for (ColumnSchema& column : copy.columns) {
    if (auto r = rename_in_expression(column.check_sql, column.check_expr, old_name, new_name,
                                      copy.name);
        !r) {
      return r;
    }
  }
  for (TableCheckConstraint& check : copy.check_constraints) {
    if (auto r = rename_in_check(check, old_name, new_name, copy.name); !r) return r;
  }
  for (ForeignKeySchema& fk : copy.foreign_keys) {
    // Self-references are fixed in the copy here, because the child loop below skips this table.
    // Only referred_columns changes; the table's own fk.columns are positions, which a rename does
    // not move.
    if (!base::ascii_iequals(fk.foreign_table, copy.name)) continue;
    std::replace(fk.referred_columns.begin(), fk.referred_columns.end(), old_name, new_name);
  }
  for (ColumnSchema& column : copy.columns) {
    if (auto r = rename_in_expression(column.generated_sql, column.generated_expr, old_name,
                                      new_name, copy.name);
        !r) {
      return r;
    }
  }
  for (const std::string& child_name : foreign_key_children(catalog, copy.name)) {
    // Loading this table from the catalog would give the schema from before the rename; its
    // finished copy is published last.
    if (child_name == copy.name) continue;
    TableSchema child = *get_table(catalog, child_name);
    for (ForeignKeySchema& fk : child.foreign_keys) {
      if (!base::ascii_iequals(fk.foreign_table, copy.name)) continue;
      std::replace(fk.referred_columns.begin(), fk.referred_columns.end(), old_name, new_name);
    }
    if (auto r = publish(txn, catalog, std::move(child)); !r) return r;
  }
  return publish(txn, catalog, std::move(copy));
}

SqlResult<void> alter_rename_table(txn::WriteTxn& txn, Catalog& catalog, std::string_view table,
                                   const AlterTableOp::RenameTable& rename) {
  const std::string new_name = ascii_lower(rename.new_name);
  if (new_name == kSchemaTable) {
    return std::unexpected(SqlError::unsupported("cannot rename to internal table name"));
  }
  const TableSchema* found = get_table_ci(catalog, table);
  if (found == nullptr) return std::unexpected(SqlError::table_not_found(std::string(table)));
  TableSchema copy = *found;
  // Taken from the schema, not from the argument, and kept as a separate string because copy.name
  // is overwritten later while the old name is still needed.
  const std::string old_name = copy.name;
  if (relation_name_in_use(catalog, new_name)) {
    return std::unexpected(SqlError::table_already_exists(rename.new_name));
  }
  // This has to precede the first write: a view or trigger that cannot be carried over must refuse
  // the rename while nothing has been moved.
  auto dependents = carried_dependents(catalog, old_name, new_name);
  if (!dependents) return std::unexpected(std::move(dependents.error()));

  // Everything above only reads and builds copies. From here on a step can fail after earlier ones
  // took effect, and undoing them is left to the statement's runner.
  if (auto marked = mark_table_changed(catalog, old_name); !marked) return marked;
  if (auto moved = txn::rename_table(txn, old_name, new_name); !moved) {
    return std::unexpected(SqlError::storage(std::move(moved.error())));
  }
  // Index trees carry the table's name in their own, so each must move too: for index i, renaming
  // t to u takes __idx_t_i to __idx_u_i.
  for (const IndexDef& index : copy.indexes) {
    if (auto moved = txn::rename_table(txn, index_tree_name(old_name, index.name),
                                       index_tree_name(new_name, index.name));
        !moved) {
      return std::unexpected(SqlError::storage(std::move(moved.error())));
    }
  }
  for (const std::string& child_name : foreign_key_children(catalog, old_name)) {
    // The table's own self-references are changed in the copy further down; publishing it here
    // would save it once more under the old name.
    if (child_name == old_name) continue;
    TableSchema child = *get_table(catalog, child_name);
    for (ForeignKeySchema& fk : child.foreign_keys) {
      if (base::ascii_iequals(fk.foreign_table, old_name)) fk.foreign_table = new_name;
    }
    if (auto r = publish(txn, catalog, std::move(child)); !r) return r;
  }
  // Records are keyed by table name, so saving under the new name adds a second record and does
  // not replace the first; the old one has to be deleted explicitly.
  if (auto deleted = delete_schema_record(txn, old_name); !deleted) return deleted;
  copy.name = new_name;
  for (ForeignKeySchema& fk : copy.foreign_keys) {
    if (base::ascii_iequals(fk.foreign_table, old_name)) fk.foreign_table = new_name;
  }
  if (auto saved = save_table_schema(txn, copy); !saved) return saved;
  // Views and triggers are only read in these two loops, since the catalog steps below still need
  // them.
  for (const ViewDef& view : dependents->views) {
    if (auto stored = put_view_definition(txn, view); !stored) return stored;
  }
  for (const TriggerDef& trigger : dependents->triggers) {
    if (auto stored = put_trigger_definition(txn, trigger); !stored) return stored;
  }

  if (auto removed = remove_table_schema(catalog, old_name); !removed) return removed;
  if (auto put = put_table_schema(catalog, std::move(copy)); !put) return put;
  for (ViewDef& view : dependents->views) register_view(catalog, std::move(view));
  if (auto filed = catalog.triggers.find(old_name); filed != catalog.triggers.end()) {
    // The list is moved out before the erase, which would destroy it, and before operator[]
    // inserts the new key.
    std::vector<TriggerDef> moved = std::move(filed->second);
    catalog.triggers.erase(filed);
    catalog.triggers[new_name] = std::move(moved);
  }
  for (TriggerDef& changed : dependents->triggers) {
    for (auto& [target, list] : catalog.triggers) {
      for (TriggerDef& trigger : list) {
        // Entries are matched by trigger name alone, across the lists of all tables, including the
        // list just refiled under the new name.
        if (trigger.name == changed.name) trigger = changed;
      }
    }
  }
  rename_table_in_pending_checks(txn, old_name, new_name);
  catalog.generation += 1;
  return {};
}

}  // namespace keldorn::sql
