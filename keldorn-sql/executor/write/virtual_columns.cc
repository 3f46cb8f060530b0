/*
 * Builds the lists of virtual columns to compute by marking column positions in two byte arrays,
 * one for before the write and one for after it. Separate passes over the triggers, the
 * constraints and indexes, the conflict arm and the RETURNING list set marks and never clear one,
 * so their order does not matter. The last step turns the marks into the lists, where a mark for
 * before the write outranks one for after.
 */
#include "keldorn-sql/executor/write/virtual_columns.h"

#include <cstdint>

#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/schema/table_triggers.h"

namespace keldorn::sql {

namespace {

using Marks = std::vector<std::uint8_t>;

// Marks the first column whose name matches without regard to ASCII case; a name the table does
// not have marks nothing. Positions index the marks directly, so each must be below the number of
// columns.
void mark_name(const TableSchema& table, std::string_view name, Marks& marks) {
  for (const ColumnSchema& column : table.columns) {
    if (ascii_iequals(column.name, name)) {
      marks[column.position] = 1;
      return;
    }
  }
}

// `skip_old`: a RETURNING item qualified "old" reads the row before the write, which an
// INSERT does not have.
void mark_columns(const Expr& expr, const TableSchema& table, Marks& marks, bool skip_old = false) {
  visit_expr_tree(expr, [&](const Expr& node) {
    if (const auto* column = node.get_if<Expr::Column>()) {
      mark_name(table, column->name, marks);
    } else if (const auto* qualified = node.get_if<Expr::QualifiedColumn>()) {
      if (!(skip_old && ascii_iequals(qualified->table, "old"))) {
        mark_name(table, qualified->column, marks);
      }
    }
    return true;
  });
}

// What a trigger reads is not looked into: one enabled INSERT trigger of a kind that counts marks
// every column. A BEFORE trigger of statement granularity marks none.
void mark_triggers(const Catalog& catalog, const TableSchema& table, Marks& before, Marks& after) {
  for (const TriggerDef& trigger : table_triggers(catalog, table.name)) {
    if (!trigger.enabled) continue;
    bool on_insert = false;
    for (const TriggerEvent& event : trigger.events) {
      on_insert = on_insert || event.kind == TriggerEvent::Kind::Insert;
    }
    if (!on_insert) continue;
    if (trigger.timing == TriggerTiming::After) {
      after.assign(after.size(), 1);
    } else if (trigger.timing == TriggerTiming::Before &&
               trigger.granularity == TriggerGranularity::ForEachRow) {
      before.assign(before.size(), 1);
    }
  }
}

void mark_constraints(const TableSchema& table, Marks& before) {
  for (const ColumnSchema& column : table.columns) {
    if (!column.nullable) before[column.position] = 1;
    if (column.check_expr) mark_columns(*column.check_expr, table, before);
  }
  for (const TableCheckConstraint& check : table.check_constraints) {
    mark_columns(check.expr, table, before);
  }
  for (const ForeignKeySchema& key : table.foreign_keys) {
    for (std::uint16_t position : key.columns) before[position] = 1;
  }
  for (const IndexDef& index : table.indexes) {
    for (const IndexKeyPart& part : index.key_parts) {
      if (const auto* column = std::get_if<ColumnKey>(&part)) {
        before[column->position] = 1;
      } else if (const auto& key = std::get<ExpressionKey>(part); key.expr) {
        mark_columns(*key.expr, table, before);
      }
    }
    // A partial index's predicate can read columns that are not among its keys, so it is walked as
    // well.
    if (index.predicate_expr) mark_columns(*index.predicate_expr, table, before);
  }
}

// The DO UPDATE arm reads the proposed row as `excluded` before anything is written.
void mark_conflict_update(const InsertStmt& insert, const TableSchema& table, Marks& before) {
  if (!insert.on_conflict) return;
  const auto* update = std::get_if<ConflictAction::DoUpdate>(&insert.on_conflict->action.node);
  if (update == nullptr) return;
  // Only the assigned values are walked: the column being set is a target, not something read, so
  // it gets no mark here.
  for (const auto& [column, value] : update->assignments) mark_columns(value, table, before);
  if (update->where_clause) mark_columns(*update->where_clause, table, before);
}

void mark_returning(const InsertStmt& insert, const TableSchema& table, Marks& after) {
  if (!insert.returning) return;
  for (const SelectItem& item : *insert.returning) {
    switch (item.kind) {
      case SelectItem::Kind::AllColumns:
      case SelectItem::Kind::AllFromNew:
        after.assign(after.size(), 1);
        break;
      case SelectItem::Kind::AllFromOld:
        break;
      case SelectItem::Kind::Expr:
        mark_columns(item.expr, table, after, /*skip_old=*/true);
        break;
    }
  }
}

}  // namespace

VirtualColumnPlan virtual_columns_needed(const Catalog& catalog, const TableSchema& table,
                                         const InsertStmt& insert) {
  VirtualColumnPlan plan;
  // Without virtual columns both lists stay empty, and no trigger or expression is walked.
  if (!table.has_virtual_columns) return plan;
  Marks before(table.columns.size(), 0);
  Marks after(table.columns.size(), 0);
  mark_triggers(catalog, table, before, after);
  mark_constraints(table, before);
  mark_conflict_update(insert, table, before);
  mark_returning(insert, table, after);
  for (const ColumnSchema& column : table.columns) {
    if (!column.is_virtual()) continue;
    // A virtual NOT NULL column that `RETURNING *` also covers has both marks; it goes to
    // before_write alone, so it is not listed twice.
    if (before[column.position] != 0) {
      plan.before_write.push_back(column.position);
    } else if (after[column.position] != 0) {
      plan.after_write.push_back(column.position);
    }
  }
  return plan;
}

}  // namespace keldorn::sql
