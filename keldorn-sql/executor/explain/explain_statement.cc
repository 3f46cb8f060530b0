/*
 * Turns a parsed statement into plan lines by its kind, and later decorates those lines with
 * ANALYZE's figures. Queries go through the WITH entries and then the main body, with
 * explain_set_operation producing the lines of both. UPDATE and DELETE yield one access-path line,
 * while view, ALTER TABLE and INSERT ... VALUES lines are formatted from the statement alone,
 * without a catalog lookup. plan_result wraps the finished lines as rows, and format_actual_time
 * rewrites the first of them, so it has to come after plan_result.
 */
#include "keldorn-sql/executor/explain/explain_statement.h"

#include <fmt/format.h>

#include "keldorn-sql/executor/explain/explain_select.h"
#include "keldorn-sql/executor/explain/plan_line.h"
#include "keldorn-sql/executor/helpers/derived_column_names.h"
#include "keldorn-sql/planner/plan_table_access.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {
namespace {

using Lines = std::vector<std::string>;

// Each entry, in order, sees those before it, as its run does; its columns are those
// its column list names, else those its body's text gives it.
CteNames cte_names(const Catalog& catalog, const SelectQuery& query) {
  CteNames ctes;
  for (const CteDefinition& cte : query.ctes) {
    std::string name = ascii_lower(cte.name);
    // The name is recorded even when its columns turn out to be unknown, so the body planner still
    // gets it as a WITH name.
    ctes.names.push_back(name);
    MaterializedCte entry;
    entry.columns = cte.column_aliases;
    if (entry.columns.empty()) {
      // With no column list, the body is wrapped in a query that has no WITH entries of its own;
      // earlier entries reach it through ctes.columns. This entry is added there only afterwards,
      // so its own name is not yet among them.
      entry.columns = text_column_names(catalog, ctes.columns, SelectQuery{{}, false, cte.body});
    }
    // Unknown columns leave the name without an entry in the scope, rather than with an entry
    // claiming zero columns.
    if (entry.columns.empty()) continue;
    ctes.columns.entries[std::move(name)] =
        std::make_shared<const MaterializedCte>(std::move(entry));
  }
  return ctes;
}

// "WITH {} AS" and each entry's lines through `entry_indent`, then the main body's.
SqlResult<Lines> query_lines(const ExplainContext& context, const SelectQuery& query,
                             std::string_view with_indent, std::string_view entry_indent,
                             Lines lines) {
  // Column names are worked out once, before any line is written, and the same set serves the
  // entries and the main body. Given "INSERT INTO t ... SELECT" as the starting line and indents
  // of two and four spaces, an entry c adds "  WITH c AS" and its own lines four spaces in; the
  // main body's lines follow with no added indent. An error in any body drops the lines gathered
  // so far.
  const CteNames names = cte_names(*context.catalog, query);
  for (const CteDefinition& cte : query.ctes) {
    lines.push_back(fmt::format("{}WITH {} AS", with_indent, cte.name));
    auto body = explain_set_operation(context, cte.body, names);
    if (!body) return std::unexpected(std::move(body.error()));
    for (const std::string& line : *body) lines.push_back(fmt::format("{}{}", entry_indent, line));
  }
  auto body = explain_set_operation(context, query.body, names);
  if (!body) return std::unexpected(std::move(body.error()));
  for (std::string& line : *body) lines.push_back(std::move(line));
  return lines;
}

// One line made of the verb and the scan description, such as "DELETE FROM SCAN TABLE t rows=3".
// The lookup and the line use the lower-cased name, but the not-found error repeats the name as
// the statement wrote it. The WHERE clause is passed as a pointer, null when there is none.
SqlResult<Lines> mutation_line(const ExplainContext& context, std::string_view verb,
                               const std::string& table_name, const std::optional<Expr>& where) {
  const std::string lowered = ascii_lower(table_name);
  const TableSchema* table = get_table(*context.catalog, lowered);
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(table_name));
  const ScanPlan plan = plan_table_access(*table, where ? &*where : nullptr, false);
  // A successful result can still hold no count, when the table has no tree in storage; the line
  // then simply leaves the row figure out. Only a real error ends the EXPLAIN.
  auto rows = explain_table_row_count(context, lowered);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return Lines{
      fmt::format("{} {}", verb, describe_scan_plan(lowered, std::nullopt, plan, *table, *rows))};
}

// Visitor with one overload per ALTER TABLE operation; std::visit needs an overload for each
// alternative, so adding an operation without one here fails to compile. Names are printed as
// written, unlike the lower-cased view names. It holds a reference to the table name, so the
// statement must outlive it.
struct AlterLine {
  const std::string& table;
  std::string operator()(const AlterTableOp::AddColumn& op) const {
    return fmt::format("ALTER TABLE {} ADD COLUMN {}", table, op.column.name);
  }
  std::string operator()(const AlterTableOp::DropColumn& op) const {
    return fmt::format("ALTER TABLE {} DROP COLUMN {}", table, op.name);
  }
  std::string operator()(const AlterTableOp::RenameColumn& op) const {
    return fmt::format("ALTER TABLE {} RENAME COLUMN {} TO {}", table, op.old_name, op.new_name);
  }
  std::string operator()(const AlterTableOp::RenameTable& op) const {
    return fmt::format("ALTER TABLE {} RENAME TO {}", table, op.new_name);
  }
  std::string operator()(const AlterTableOp::DisableTrigger& op) const {
    return fmt::format("ALTER TABLE {} DISABLE TRIGGER {}", table, op.name);
  }
  std::string operator()(const AlterTableOp::EnableTrigger& op) const {
    return fmt::format("ALTER TABLE {} ENABLE TRIGGER {}", table, op.name);
  }
  std::string operator()(const AlterTableOp::DisableAllTriggers&) const {
    return fmt::format("ALTER TABLE {} DISABLE TRIGGER ALL", table);
  }
  std::string operator()(const AlterTableOp::EnableAllTriggers&) const {
    return fmt::format("ALTER TABLE {} ENABLE TRIGGER ALL", table);
  }
};

}  // namespace

// The kind is tested first, so the get_if in each case is dereferenced without a null check; a
// case must ask for the type belonging to its kind.
SqlResult<Lines> explain_statement(const ExplainContext& context, const Statement& statement) {
  using K = Statement::Kind;
  switch (statement.kind()) {
    case K::CreateView:
      return Lines{
          fmt::format("CREATE VIEW {}", ascii_lower(statement.get_if<CreateViewStmt>()->name))};
    case K::DropView:
      return Lines{
          fmt::format("DROP VIEW {}", ascii_lower(statement.get_if<DropViewStmt>()->name))};
    case K::AlterTable: {
      const auto& alter = *statement.get_if<AlterTableStmt>();
      return Lines{std::visit(AlterLine{alter.table}, alter.op.node)};
    }
    case K::Insert: {
      const auto& insert = *statement.get_if<InsertStmt>();
      const std::string table = ascii_lower(insert.table);
      // Literal rows need no scan, so only their number is shown: two tuples for t give "INSERT
      // INTO t (2 rows)". The other source form is taken to be a query, and std::get would throw
      // if it held anything else.
      if (const auto* values = std::get_if<InsertSource::Values>(&insert.source.node)) {
        return Lines{fmt::format("INSERT INTO {} ({} rows)", table, values->rows.size())};
      }
      return query_lines(context, std::get<SelectQuery>(insert.source.node), "  ", "    ",
                         Lines{fmt::format("INSERT INTO {} ... SELECT", table)});
    }
    case K::Select:
      return query_lines(context, *statement.get_if<SelectQuery>(), "", "  ", Lines{});
    case K::Update: {
      const auto& update = *statement.get_if<UpdateStmt>();
      return mutation_line(context, "UPDATE", update.table, update.where_clause);
    }
    case K::Delete: {
      const auto& del = *statement.get_if<DeleteStmt>();
      return mutation_line(context, "DELETE FROM", del.table, del.where_clause);
    }
    // Kept apart from the default so that a nested EXPLAIN gets its own message.
    case K::Explain:
      return std::unexpected(SqlError::unsupported("EXPLAIN EXPLAIN"));
    default:
      return std::unexpected(SqlError::unsupported("EXPLAIN for this statement type"));
  }
}

QueryResult plan_result(Lines lines) {
  QueryResult result;
  result.columns = {"plan"};
  result.rows.reserve(lines.size());
  for (std::string& line : lines) result.rows.push_back(Row{Value::text(line)});
  return result;
}

// A scanned total of 0 is stored as absent, which makes the annotation drop "scanned=" instead of
// printing a zero. An outcome that is neither a result set nor an affected count leaves emitted at
// its initial 0.
AnalyzeFigures analyze_figures(std::uint64_t scanned, std::uint64_t elapsed_nanos,
                               const ExecutionResult& outcome) {
  AnalyzeFigures figures;
  if (scanned != 0) figures.scanned = scanned;
  figures.elapsed_nanos = elapsed_nanos;
  if (const auto* rows = std::get_if<QueryResult>(&outcome.node)) {
    figures.emitted = rows->rows.size();
  } else if (const auto* affected = std::get_if<ExecutionResult::RowsAffected>(&outcome.node)) {
    figures.emitted = affected->count;
  }
  return figures;
}

void format_actual_time(QueryResult& plan, const AnalyzeFigures& figures) {
  // A plan with no rows, an empty first row or a first cell that isn't text is left untouched; the
  // tag is checked before as_text reads the cell.
  if (plan.rows.empty() || plan.rows[0].empty() || plan.rows[0][0].tag() != ValueTag::Text) return;
  // Whole seconds and the remaining nanoseconds are converted separately, then added as
  // milliseconds: 1,234,567 ns gives 0 + 1.234567, printed as 1.235, and 3,000,000,000 ns gives
  // 3000 + 0, printed as 3000.000.
  const double millis = static_cast<double>(figures.elapsed_nanos / 1'000'000'000) * 1000.0 +
                        static_cast<double>(figures.elapsed_nanos % 1'000'000'000) / 1e6;
  std::string line(plan.rows[0][0].as_text());
  if (figures.scanned) {
    line += fmt::format(" (actual time={:.3f}ms scanned={} emitted={})", millis, *figures.scanned,
                        figures.emitted);
  } else {
    line += fmt::format(" (actual time={:.3f}ms emitted={})", millis, figures.emitted);
  }
  plan.rows[0][0] = Value::text(line);
}

}  // namespace keldorn::sql
