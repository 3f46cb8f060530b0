/*
 * Renders the plan of a SELECT or a set operation as text lines. explain_select resolves the FROM
 * name as a constant row, a WITH entry, a view or a stored table, and hands stored tables to
 * join_path or single_table_path. A stored table's scan line comes from a ScanPlan and the table's
 * row count; lines for grouping, sorting and bounds follow it. explain_set_operation walks the
 * tree of arms and indents each arm below its operator. A failed lookup or plan returns an error
 * in place of the lines gathered so far.
 */
#include "keldorn-sql/executor/explain/explain_select.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-base/try.h"
#include "keldorn-sql/executor/explain/plan_expr_walks.h"
#include "keldorn-sql/executor/explain/plan_line.h"
#include "keldorn-sql/executor/helpers/choose_select_strategy.h"
#include "keldorn-sql/executor/helpers/join_sources.h"
#include "keldorn-sql/executor/helpers/vector_topk_dispatch.h"
#include "keldorn-sql/executor/helpers/window_calls.h"
#include "keldorn-sql/executor/join/first_table_read.h"
#include "keldorn-sql/executor/join/where_keyed_join.h"
#include "keldorn-sql/executor/select/expand_view_select.h"
#include "keldorn-sql/executor/select/single_table_read.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/planner/plan_table_access.h"
#include "keldorn-sql/planner/vector_order_match.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {
namespace {

using Lines = std::vector<std::string>;

// The comparison is exact, so the caller lower-cases the name first, and the names in `ctes` must
// be in lower case too.
bool names_cte(const CteNames& ctes, std::string_view lowered) {
  return std::find(ctes.names.begin(), ctes.names.end(), lowered) != ctes.names.end();
}

// No label for the two general codes tells single_table_path to print the scan and then each later
// step on a line of its own. The other codes fold the scan and those steps into one line.
std::optional<std::string_view> strategy_label(SelectStrategyCode code) {
  switch (code) {
    case SelectStrategyCode::CountFromCatalog:
      return "COUNT(*) FROM CATALOG";
    case SelectStrategyCode::StreamAggregate:
      return "STREAM AGGREGATE (fused scan+aggregate)";
    case SelectStrategyCode::StreamGroupBy:
      return "STREAM GROUP BY (fused scan+group)";
    case SelectStrategyCode::AnnTopK:
      return "ANN TOP-K (approximate index)";
    case SelectStrategyCode::VectorTopK:
      return "VECTOR TOP-K (exact, streaming)";
    case SelectStrategyCode::TopKScan:
      return "TOPK SCAN (fused scan+filter+sort+limit)";
    case SelectStrategyCode::General:
    case SelectStrategyCode::GeneralPkOrdered:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string_view compound_label(const CompoundSelect& c) {
  switch (c.op) {
    case CompoundOp::Union:
      return c.all ? "UNION ALL" : "UNION";
    case CompoundOp::Intersect:
      return c.all ? "INTERSECT ALL" : "INTERSECT";
    case CompoundOp::Except:
      return c.all ? "EXCEPT ALL" : "EXCEPT";
  }
  return "UNION";
}

std::string_view join_label(JoinType type) {
  switch (type) {
    case JoinType::Inner:
      return "NESTED LOOP";
    case JoinType::Cross:
      return "CROSS JOIN";
    case JoinType::Left:
      return "LEFT JOIN";
    case JoinType::Right:
      return "RIGHT JOIN";
    case JoinType::FullOuter:
      return "FULL OUTER JOIN";
  }
  return "NESTED LOOP";
}

// The label of the last join as it runs: one the WHERE clause keys is an inner join.
std::string_view last_join_label(const ExplainContext& context, const SelectStmt& select,
                                 const CteNames& ctes) {
  // When the WHERE clause supplies the keys, the line reads NESTED LOOP whatever join type was
  // written. `joins` must not be empty, since its last element is read otherwise.
  if (last_join_takes_where_keys(*context.catalog, select, ctes.names, ctes.columns)) {
    return join_label(JoinType::Inner);
  }
  return join_label(select.joins.back().join_type);
}

// The scan line of one table read through `plan`.
SqlResult<std::string> table_scan_line(const ExplainContext& context, const TableSchema& table,
                                       std::string_view lowered_name,
                                       const std::optional<std::string>& alias,
                                       const ScanPlan& plan) {
  auto rows = explain_table_row_count(context, lowered_name);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return describe_scan_plan(lowered_name, alias, plan, table, *rows);
}

SqlResult<std::string> joined_item_line(const ExplainContext& context, const JoinClause& join,
                                        const CteNames& ctes) {
  // A derived table is a query of its own, run where the join reaches it.
  if (join.table.derived) return std::string("SUBQUERY");
  const std::string name = ascii_lower(join.table.name);
  // WITH names are tried before the catalog, so an entry hides a stored table of the same name, as
  // it does for the first FROM name in explain_select.
  if (names_cte(ctes, name)) return fmt::format("SCAN CTE {}", name);
  const TableSchema* table = get_table_ci(*context.catalog, name);
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(join.table.name));
  // A joined table is shown as a full scan, whatever keys the join may use. Only the first table
  // of a chain gets a planned access path, in join_path.
  return table_scan_line(context, *table, name, join.table.alias, ScanPlan{ScanPlan::FullScan{}});
}

bool has_window_function(const SelectStmt& select) {
  return std::any_of(select.columns.begin(), select.columns.end(), [](const SelectItem& item) {
    return item.kind == SelectItem::Kind::Expr && contains_window_function(item.expr);
  });
}

// The order of the lines is fixed and does not follow the query text: a DISTINCT query with GROUP
// BY and ORDER BY gives GROUP BY, DISTINCT, SORT.
void shape_lines(const SelectStmt& select, Lines& lines) {
  if (has_window_function(select)) lines.emplace_back("WINDOW");
  if (!select.group_by.empty()) lines.emplace_back("GROUP BY");
  if (select.distinct) lines.emplace_back("DISTINCT");
  if (!select.order_by.empty()) lines.emplace_back("SORT");
}

// "OFFSET {n}" / "LIMIT {n}" when the expression is a constant integer, the bare word
// otherwise (the failure itself is not reported).
void bound_line(const std::optional<Expr>& expr, std::string_view word, Lines& lines) {
  if (!expr) return;
  auto value = eval_const_integer(*expr, nullptr);
  lines.push_back(value ? fmt::format("{} {}", word, *value) : std::string(word));
}

// OFFSET goes before LIMIT, the order in which the two bounds apply: LIMIT 10 OFFSET 5 gives
// "OFFSET 5" and then "LIMIT 10".
void tail_lines(const SelectStmt& select, Lines& lines) {
  explain_subquery_lines(select, lines);
  shape_lines(select, lines);
  bound_line(select.offset, "OFFSET", lines);
  bound_line(select.limit, "LIMIT", lines);
}

// A WITH entry has no stored table behind it, so its line carries no access path and no row count.
// One NESTED LOOP line stands for all joins together, and the limit is shown without its number.
// Entry c joined to table t with ORDER BY and LIMIT 5 gives SCAN CTE c, the scan line of t, NESTED
// LOOP, SORT, LIMIT.
SqlResult<Lines> cte_path(const ExplainContext& context, const SelectStmt& select,
                          const std::string& name, const CteNames& ctes) {
  Lines lines{fmt::format("SCAN CTE {}", name)};
  for (const JoinClause& join : select.joins) {
    auto line = joined_item_line(context, join, ctes);
    if (!line) return std::unexpected(std::move(line.error()));
    lines.push_back(std::move(*line));
  }
  if (!select.joins.empty()) lines.emplace_back("NESTED LOOP");
  shape_lines(select, lines);
  if (select.limit) lines.emplace_back("LIMIT");
  return lines;
}

SqlResult<Lines> join_path(const ExplainContext& context, const SelectStmt& select,
                           const TableSchema& table, const std::string& name,
                           const CteNames& ctes) {
  // A chain of stored tables reads its first table through the WHERE conjuncts that
  // are its own alone; any other chain reads it whole.
  ScanPlan first{ScanPlan::FullScan{}};
  // resolve_join_sources is given the catalog but not the WITH names, so a chain that joins an
  // entry is not passed to it. The empty list used instead leaves the first table on its full
  // scan.
  const bool joins_cte = std::any_of(
      select.joins.begin(), select.joins.end(),
      [&](const JoinClause& join) { return names_cte(ctes, ascii_lower(join.table.name)); });
  auto sources = joins_cte ? SqlResult<std::vector<JoinSource>>(std::vector<JoinSource>{})
                           : resolve_join_sources(*context.catalog, select);
  // A failure to resolve the sources is not reported at this point; the first table simply keeps
  // its full scan. A joined table missing from the catalog is still reported by joined_item_line
  // below.
  if (sources && !sources->empty()) {
    first = plan_first_table_read(select.joins, *sources,
                                  select.where_clause ? &*select.where_clause : nullptr)
                .plan;
  }
  Lines lines;
  auto base = table_scan_line(context, table, name, select.from_alias, first);
  if (!base) return std::unexpected(std::move(base.error()));
  lines.push_back(std::move(*base));
  for (const JoinClause& join : select.joins) {
    auto line = joined_item_line(context, join, ctes);
    if (!line) return std::unexpected(std::move(line.error()));
    lines.push_back(std::move(*line));
  }
  // Only the last join gets a label: a chain of two joins prints three source lines and then one
  // join line.
  lines.emplace_back(last_join_label(context, select, ctes));
  if (select.where_clause && contains_subquery(*select.where_clause)) {
    lines.emplace_back("SUBQUERY");
  }
  tail_lines(select, lines);
  return lines;
}

SqlResult<Lines> single_table_path(const ExplainContext& context, const SelectStmt& select,
                                   const TableSchema& table, const std::string& name) {
  // The strategy depends on what the statement would read through: a reader without a snapshot
  // stands for the write transaction.
  const StrategyReader reader =
      context.from.snapshot() != nullptr ? StrategyReader::Snapshot : StrategyReader::WriteTxn;
  auto strategy = choose_select_strategy(select, table, reader, context.from.cancel());
  if (!strategy) return std::unexpected(std::move(strategy.error()));
  const Expr* where = select.where_clause ? &*select.where_clause : nullptr;
  const bool vector_strategy = strategy->code == SelectStrategyCode::AnnTopK ||
                               strategy->code == SelectStrategyCode::VectorTopK;
  // The vector strategies read through their own plans; their line shows the table's
  // access path as planned from WHERE.
  SingleTableRead read;
  read.code = strategy->code;
  if (vector_strategy) {
    read.plan = plan_table_access(table, where, false);
    // The chooser may name the approximate index when it cannot serve this reader. The line then
    // shows the exact vector scan.
    if (read.code == SelectStrategyCode::AnnTopK && !ann_index_serves(context.from)) {
      read.code = SelectStrategyCode::VectorTopK;
    }
  } else {
    auto planned =
        plan_single_table_read(context.from, table, select, strategy->code, StrategyChoice::Chosen);
    if (!planned) return std::unexpected(std::move(planned.error()));
    // The planned read replaces `read` whole, its code included. The label below therefore goes by
    // read.code, not by the strategy first chosen.
    read = std::move(*planned);
  }
  auto rows = explain_table_row_count(context, name);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::string scan = describe_scan_plan(name, select.from_alias, read.plan, table, *rows);
  // The suffix is added before the label is put in front, so fused and plain lines both carry it.
  if (explain_uses_covering_index(*context.catalog, select)) scan += " COVERING";
  Lines lines;
  // A fused strategy is the whole plan in one line, "label over scan". No separate filter, sort or
  // offset line follows, only a bare LIMIT when the query has one.
  if (auto label = strategy_label(read.code)) {
    lines.push_back(fmt::format("{} over {}", *label, scan));
    if (select.limit) lines.emplace_back("LIMIT");
    return lines;
  }
  lines.push_back(std::move(scan));
  // FILTER stands for a WHERE tested against the rows of a full scan. Under any other plan no such
  // line is printed, and the access path in the scan line speaks for the condition.
  if (where != nullptr && read.plan.is<ScanPlan::FullScan>()) lines.emplace_back("FILTER");
  tail_lines(select, lines);
  return lines;
}

}  // namespace

// The order of the tests is the rule for names: a WITH entry hides a view, and a view hides a
// stored table. Names are matched in lower case, while a missing table is reported as it was
// written. `context.catalog` must be set, since it is dereferenced without a test.
SqlResult<Lines> explain_select(const ExplainContext& context, const SelectStmt& select,
                                const CteNames& ctes) {
  // A derived table carries only its alias as a FROM name.
  if (!select.from || select.from->empty() || select.from_subquery) return Lines{"CONSTANT ROW"};
  const std::string name = ascii_lower(*select.from);
  if (names_cte(ctes, name)) return cte_path(context, select, name, ctes);
  if (const ViewDef* view = get_view(*context.catalog, name)) {
    // The merge the SELECT road makes, so the lines are those of the statement that runs;
    // it reads only the names of the WITH entries in scope.
    CteScope scope;
    for (const std::string& cte : ctes.names) scope.entries.emplace(cte, nullptr);
    auto merged = expand_view_select(select, *context.catalog, *view, scope);
    if (!merged) return std::unexpected(std::move(merged.error()));
    // The merged query is explained from the start, so a view over a view unfolds one level per
    // call until a stored table, a WITH entry or a view that does not merge is reached. That last
    // kind gets the SCAN VIEW line, with at most SORT and LIMIT after it.
    if (*merged) return explain_select(context, **merged, ctes);
    Lines lines{fmt::format("SCAN VIEW {}", name)};
    if (!select.order_by.empty()) lines.emplace_back("SORT");
    if (select.limit) lines.emplace_back("LIMIT");
    return lines;
  }
  const TableSchema* table = get_table_ci(*context.catalog, name);
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(*select.from));
  if (!select.joins.empty()) return join_path(context, select, *table, name, ctes);
  return single_table_path(context, select, *table, name);
}

namespace {

// Appends the plan of `body` to `out`, each line indented by `indent` spaces. The lines
// go straight to their place: a chain of set operations is not copied at every level.
SqlResult<void> append_set_operation(const ExplainContext& context, const SelectBody& body,
                                     const CteNames& ctes, std::size_t indent, Lines& out) {
  auto append = [&](std::string line) { out.push_back(std::string(indent, ' ') + line); };
  switch (body.kind()) {
    case SelectBody::Kind::Select: {
      auto lines = explain_select(context, *std::get<Box<SelectStmt>>(body.node), ctes);
      if (!lines) return std::unexpected(std::move(lines.error()));
      for (std::string& line : *lines) append(std::move(line));
      return {};
    }
    case SelectBody::Kind::Compound: {
      const CompoundSelect& compound = *std::get<Box<CompoundSelect>>(body.node);
      append(std::string(compound_label(compound)));
      for (const SelectBody* side : {&compound.left, &compound.right}) {
        // The recursion is as deep as the chain of set operations is long, so each step goes
        // through with_stack_headroom. Each level adds two spaces: for (a UNION b) EXCEPT c,
        // EXCEPT stands at 0, UNION at 2, the lines of a and b at 4 and those of c at 2.
        auto appended = platform::with_stack_headroom(
            [&] { return append_set_operation(context, *side, ctes, indent + 2, out); });
        if (!appended) return appended;
      }
      return {};
    }
    // A data-changing arm is shown by its target alone. The name is printed as written and not
    // looked up, so an unknown table gives no error here.
    case SelectBody::Kind::Insert:
      append(fmt::format("INSERT INTO {}", std::get<Box<InsertStmt>>(body.node)->table));
      return {};
    case SelectBody::Kind::Update:
      append(fmt::format("UPDATE {}", std::get<Box<UpdateStmt>>(body.node)->table));
      return {};
    case SelectBody::Kind::Delete:
      append(fmt::format("DELETE FROM {}", std::get<Box<DeleteStmt>>(body.node)->table));
      return {};
  }
  return {};
}

}  // namespace

SqlResult<Lines> explain_set_operation(const ExplainContext& context, const SelectBody& body,
                                       const CteNames& ctes) {
  Lines lines;
  // On failure TRY returns the error, and the lines already appended are dropped with the local
  // vector. A body that is a plain SELECT gives just the lines of explain_select, without
  // indentation.
  TRY(append_set_operation(context, body, ctes, 0, lines));
  return lines;
}

}  // namespace keldorn::sql
