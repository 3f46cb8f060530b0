/*
 * Turns parsed queries into the engine's query structures, refusing clauses it does not carry over
 * instead of ignoring them. A full query converts its WITH list first and then its body; a body is
 * a SELECT, a set operation or a DML statement, and ORDER BY, LIMIT and OFFSET are attached to it
 * once it exists. Set operations recurse into their two sides, and derived tables re-enter at
 * convert_query_statement. The entry points differ in what they admit: convert_subquery yields a
 * single plain SELECT, while CTE bodies may also be compounds or DML. No state is shared between
 * calls.
 */
#include "keldorn-sql/parser/convert_query.h"

#include <utility>

#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/parser/convert_statement.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/names.h"
#include "keldorn-sql/parser/renderer.h"
#include "keldorn-sql/parser/statement.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {

namespace {

namespace p = parser;

// Declared early because convert_set_node, defined before it, calls back into it for both sides of
// a set operation.
SqlResult<SelectBody> convert_set_expr(const p::SetExpr& set);

SqlResult<std::vector<JsonTableColumn>> convert_json_table_columns(
    const std::vector<p::JsonTableColumn>& columns);

bool is_string_literal(const p::Literal& literal) {
  return literal.kind == p::LiteralKind::String || literal.kind == p::LiteralKind::DollarString ||
         literal.kind == p::LiteralKind::EscapeString ||
         literal.kind == p::LiteralKind::NationalString ||
         literal.kind == p::LiteralKind::UnicodeString;
}

// Returns the literal's text as it stands. The path's own syntax is not examined here, so a
// malformed path passes this step.
SqlResult<std::string> json_path_text(const p::Literal& literal) {
  if (!is_string_literal(literal)) {
    return refuse(
        fmt::format("JSON_TABLE path must be a string literal, got: {}", p::render(literal)));
  }
  return literal.text;
}

// Which fields are filled depends on the kind: an ordinality column gets just a name, and a nested
// group gets a path and child columns but no name or type. Readers of the result must look at kind
// first.
SqlResult<std::vector<JsonTableColumn>> convert_json_table_columns(
    const std::vector<p::JsonTableColumn>& columns) {
  std::vector<JsonTableColumn> out;
  for (const auto& column : columns) {
    JsonTableColumn converted;
    switch (column.kind) {
      case p::JsonTableColumn::Kind::Named: {
        ASSIGN_OR_RETURN(auto path, json_path_text(column.path));
        ASSIGN_OR_RETURN(auto type, convert_data_type(column.type));
        converted.kind = JsonTableColumn::Kind::Named;
        converted.name = column.name.value;
        converted.ty = type;
        converted.path = std::move(path);
        converted.exists = column.exists;
        break;
      }
      case p::JsonTableColumn::Kind::ForOrdinality:
        converted.kind = JsonTableColumn::Kind::Ordinality;
        converted.name = column.name.value;
        break;
      case p::JsonTableColumn::Kind::Nested: {
        ASSIGN_OR_RETURN(auto path, json_path_text(column.path));
        ASSIGN_OR_RETURN(auto nested, convert_json_table_columns(column.columns));
        converted.kind = JsonTableColumn::Kind::Nested;
        converted.path = std::move(path);
        converted.columns = std::move(nested);
        break;
      }
    }
    out.push_back(std::move(converted));
  }
  return out;
}

// Relies on the declaration order of SelectBody::Kind: Insert and whatever follows it count as
// DML. A new kind that is not DML has to be declared before Insert, or derived tables will refuse
// it.
bool has_dml_body(const SelectBody& body) {
  return body.kind() >= SelectBody::Kind::Insert;
}

// Handles plain tables and table functions alike; the presence of an argument list tells them
// apart. Thus t AS x(a, b) is refused, while f(1) AS x(a, b) keeps a and b as column aliases, in
// lower case.
SqlResult<FromSource> convert_table(const p::TableFactorTable& table) {
  if (table.hints) return refuse("table hints");
  if (table.version) return refuse("table version");
  if (table.with_ordinality) return refuse("WITH ORDINALITY");
  if (table.partitions) return refuse("table partitions");
  if (table.json_path) return refuse("table JSON path");
  if (table.sample) return refuse("TABLESAMPLE");
  if (table.index_hints) return refuse("table index hints");
  // A column list names a table function's columns; a table's stay refused.
  if (table.alias && !table.alias->columns.empty() && !table.args) {
    return refuse("table column aliases");
  }
  FromSource out;
  out.name = p::object_name_text(table.name);
  if (table.alias) {
    out.alias = table.alias->name.value;
    out.column_aliases = lowered(table.alias->columns);
  }
  if (table.args) {
    if (table.args_settings) return refuse("table function SETTINGS");
    std::vector<Expr> args;
    for (const auto& arg : *table.args) {
      // Just unnamed expressions get through; a named argument or a wildcard has no place in the
      // plain list of expressions built here.
      const auto* expr = std::get_if<p::ExprBox>(&arg.value);
      if (arg.name || !expr) return refuse("non-positional table function argument");
      ASSIGN_OR_RETURN(auto converted, convert_expr(**expr));
      args.push_back(std::move(converted));
    }
    out.args = std::move(args);
  }
  return out;
}

// The subquery goes through convert_query_statement, so unlike an expression subquery it may have
// its own WITH list and may be a set operation. That path also admits DML bodies, which is why
// both the main body and each CTE are checked afterwards.
SqlResult<FromSource> convert_derived(const p::TableFactorDerived& derived) {
  if (derived.sample) return refuse("TABLESAMPLE");
  if (!derived.alias) return refuse("derived table requires alias");
  if (!derived.alias->columns.empty()) return refuse("table column aliases");
  ASSIGN_OR_RETURN(auto query, convert_query_statement(*derived.subquery));
  if (has_dml_body(query.body)) return refuse("INSERT, UPDATE or DELETE as a derived table");
  for (const auto& cte : query.ctes) {
    if (has_dml_body(cte.body)) return refuse("WITH-DML inside subqueries (PG forbids)");
  }
  FromSource out;
  out.name = derived.alias->name.value;
  out.derived =
      Box<DerivedTable>(DerivedTable{std::move(query), derived.lateral, derived.alias->name.value});
  return out;
}

SqlResult<FromSource> convert_json_table(const p::TableFactorJsonTable& json) {
  FromSource out;
  // The alias is stored as the source's name, not in out.alias, and json_table serves as the name
  // when none is given.
  out.name = json.alias ? json.alias->name.value : "json_table";
  if (json.alias) out.column_aliases = lowered(json.alias->columns);
  ASSIGN_OR_RETURN(auto source, convert_expr(*json.json_expr));
  ASSIGN_OR_RETURN(auto root, json_path_text(json.json_path));
  ASSIGN_OR_RETURN(auto columns, convert_json_table_columns(json.columns));
  out.json_table =
      Box<JsonTableSpec>(JsonTableSpec{std::move(source), std::move(root), std::move(columns)});
  return out;
}

// Builds the text for the refusal message, for example "USING (a, b)". Its caller has already
// dealt with None and On, so a kind other than Natural is printed as USING.
std::string describe_constraint(const p::JoinConstraint& c) {
  if (c.kind == p::JoinConstraint::Kind::Natural) return "NATURAL";
  std::string out = "USING (";
  for (std::size_t i = 0; i < c.using_columns.size(); ++i) {
    if (i) out += ", ";
    out += p::render(c.using_columns[i]);
  }
  return out + ")";
}

SqlResult<JoinClause> convert_join(const p::Join& join) {
  JoinType type;
  switch (join.op) {
    case p::JoinOperator::Inner:
      type = JoinType::Inner;
      break;
    case p::JoinOperator::LeftOuter:
      type = JoinType::Left;
      break;
    case p::JoinOperator::RightOuter:
      type = JoinType::Right;
      break;
    case p::JoinOperator::FullOuter:
      type = JoinType::FullOuter;
      break;
    case p::JoinOperator::Cross:
      type = JoinType::Cross;
      break;
    default:
      return refuse(fmt::format("join type: {}", p::render(join.op)));
  }
  ASSIGN_OR_RETURN(auto table, convert_table_factor(join.relation));
  // Together with the check on later FROM items in convert_select, this leaves the first FROM
  // position as the one place for a JSON_TABLE.
  if (table.json_table) return refuse("JSON_TABLE on right side of JOIN");
  JoinClause out{type, std::move(table), std::nullopt};
  // Without a constraint on_clause stays empty. NATURAL and USING are refused by name instead of
  // being turned into an ON condition.
  switch (join.constraint.kind) {
    case p::JoinConstraint::Kind::None:
      break;
    case p::JoinConstraint::Kind::On: {
      ASSIGN_OR_RETURN(auto on, convert_expr(*join.constraint.on));
      out.on_clause = std::move(on);
      break;
    }
    default:
      return refuse(fmt::format("join constraint: {}", describe_constraint(join.constraint)));
  }
  return out;
}

// Built in its box, so the statement is not moved through each result on the way up.
SqlResult<Box<SelectStmt>> convert_select(const p::Select& select) {
  // Nothing further down reads the clauses tested here, so a parser field that gains meaning needs
  // its own line; otherwise the query would convert as if the clause had not been written.
  if (select.optimizer_hint) return refuse("SELECT optimizer hints");
  if (select.modifiers) return refuse("SELECT modifiers");
  if (select.top) return refuse("SELECT TOP");
  if (select.exclude) return refuse("SELECT EXCLUDE");
  if (select.into) return refuse("SELECT INTO");
  if (select.lateral_view) return refuse("LATERAL VIEW");
  if (select.prewhere) return refuse("PREWHERE");
  if (select.connect_by) return refuse("CONNECT BY");
  if (select.cluster_by) return refuse("CLUSTER BY");
  if (select.distribute_by) return refuse("DISTRIBUTE BY");
  if (select.sort_by) return refuse("SORT BY");
  if (!select.windows.empty()) return refuse("WINDOW definitions");
  if (select.qualify) return refuse("QUALIFY");
  if (select.value_table_mode) return refuse("SELECT value table mode");
  if (select.from_first) return refuse("FROM without SELECT");
  // Must be refused before the flag is set below: that assignment recognises just plain DISTINCT,
  // so DISTINCT ON would turn into a SELECT that keeps duplicates.
  if (select.distinct == p::DistinctKind::On) return refuse("DISTINCT ON");
  Box<SelectStmt> boxed(SelectStmt{});
  SelectStmt& out = *boxed;
  out.distinct = select.distinct == p::DistinctKind::Distinct;
  // Flattens the FROM list into one first source and one ordered list of joins. FROM a, b JOIN c
  // ON p gives a as the first source, then a cross join with b, then an inner join with c on p.
  // The order must be kept, since later joins may refer to earlier sources.
  for (std::size_t i = 0; i < select.from.size(); ++i) {
    const auto& item = select.from[i];
    ASSIGN_OR_RETURN(auto source, convert_table_factor(item.relation));
    if (i == 0) {
      set_first_from(out, std::move(source));
    } else {
      if (source.json_table) return refuse("JSON_TABLE in extra FROM positions not supported");
      out.joins.push_back(JoinClause{JoinType::Cross, std::move(source), std::nullopt});
    }
    for (const auto& join : item.joins) {
      ASSIGN_OR_RETURN(auto converted, convert_join(join));
      out.joins.push_back(std::move(converted));
    }
  }
  // RIGHT and FULL joins also emit right-side rows that match no left row, and a LATERAL table has
  // nothing to be evaluated against in that case. The comma-separated items were added as cross
  // joins and pass.
  for (const auto& join : out.joins) {
    if (join.table.derived && join.table.derived->lateral &&
        (join.join_type == JoinType::Right || join.join_type == JoinType::FullOuter)) {
      return refuse("LATERAL is not allowed on the right side of RIGHT JOIN or FULL OUTER JOIN");
    }
  }
  for (const auto& item : select.projection) {
    ASSIGN_OR_RETURN(auto converted, convert_select_item(item));
    out.columns.push_back(std::move(converted));
  }
  if (select.selection) {
    ASSIGN_OR_RETURN(auto where, convert_expr(*select.selection));
    out.where_clause = std::move(where);
  }
  if (select.group_by_all) return refuse("GROUP BY ALL");
  if (select.group_by_modifiers) return refuse("GROUP BY modifiers");
  ASSIGN_OR_RETURN(auto group_by, convert_expr_list(select.group_by));
  out.group_by = std::move(group_by);
  if (select.having) {
    ASSIGN_OR_RETURN(auto having, convert_expr(*select.having));
    out.having = std::move(having);
  }
  return boxed;
}

SqlResult<SelectBody> convert_dml_body(const p::Statement& statement) {
  // The final branch assumes DELETE, so callers must pass one of the three DML statements, as
  // convert_set_node does.
  std::string_view expected = std::holds_alternative<Box<p::InsertStmt>>(statement.node) ? "INSERT"
                              : std::holds_alternative<Box<p::UpdateStmt>>(statement.node)
                                  ? "UPDATE"
                                  : "DELETE";
  ASSIGN_OR_RETURN(auto converted, convert_statement(statement));
  // convert_statement may return any statement kind, so the result is compared with the keyword
  // that was parsed. A mismatch falls through to the error at the end instead of being wrapped as
  // the wrong body.
  if (auto* insert = converted.get_if<InsertStmt>(); insert && expected == "INSERT") {
    return SelectBody{Box<InsertStmt>(std::move(*insert))};
  }
  if (auto* update = converted.get_if<UpdateStmt>(); update && expected == "UPDATE") {
    return SelectBody{Box<UpdateStmt>(std::move(*update))};
  }
  if (auto* del = converted.get_if<DeleteStmt>(); del && expected == "DELETE") {
    return SelectBody{Box<DeleteStmt>(std::move(*del))};
  }
  return refuse_parse(fmt::format("expected {} in WITH-DML body", expected));
}

SqlResult<SelectBody> convert_set_node(const p::SetExpr& set) {
  if (const auto* select = std::get_if<p::Select>(&set.node)) {
    ASSIGN_OR_RETURN(auto converted, convert_select(*select));
    return SelectBody{std::move(converted)};
  }
  if (const auto* op = std::get_if<p::SetOperation>(&set.node)) {
    if (op->by_name) return refuse("BY NAME set operations");
    ASSIGN_OR_RETURN(auto left, convert_set_expr(*op->left));
    ASSIGN_OR_RETURN(auto right, convert_set_expr(*op->right));
    CompoundSelect compound;
    compound.op = op->op == p::SetOperator::Union       ? CompoundOp::Union
                  : op->op == p::SetOperator::Intersect ? CompoundOp::Intersect
                                                        : CompoundOp::Except;
    // A quantifier other than ALL leaves the flag false, so UNION and UNION DISTINCT come out the
    // same.
    compound.all = op->quantifier == p::SetQuantifier::All;
    compound.left = std::move(left);
    compound.right = std::move(right);
    return SelectBody{Box<CompoundSelect>(std::move(compound))};
  }
  if (const auto* body = std::get_if<p::StatementBody>(&set.node)) {
    const auto& node = body->statement->node;
    // The parser's variant holds INSERT and UPDATE in boxes but DELETE directly, so the three
    // tests differ in form.
    if (std::holds_alternative<Box<p::InsertStmt>>(node) ||
        std::holds_alternative<Box<p::UpdateStmt>>(node) ||
        std::holds_alternative<p::DeleteStmt>(node)) {
      return convert_dml_body(*body->statement);
    }
  }
  return refuse("unsupported set expression");
}

// Each level of nesting enters here, so a set operation nested a thousand deep asks for headroom a
// thousand times. Recursing straight into convert_set_node would bypass that.
SqlResult<SelectBody> convert_set_expr(const p::SetExpr& set) {
  return platform::with_stack_headroom([&] { return convert_set_node(set); });
}

// A bare column naming one select-list alias is replaced by that item's expression.
SqlResult<void> resolve_order_by_aliases(std::vector<OrderByItem>& items,
                                         const std::vector<SelectItem>& columns) {
  // Only an item that is entirely a column is looked up: with SELECT a + b AS s, ORDER BY S sorts
  // by a + b with output_name s, whereas the s in ORDER BY s + 1 is left alone. The comparison
  // ignores ASCII case, and an item matching no alias keeps its column.
  for (auto& item : items) {
    const auto* column = item.expr.get_if<Expr::Column>();
    if (!column) continue;
    const SelectItem* match = nullptr;
    for (const auto& candidate : columns) {
      if (candidate.kind != SelectItem::Kind::Expr || !candidate.alias) continue;
      if (!ascii_iequals(*candidate.alias, column->name)) continue;
      // The scan continues after a first match to find this case: SELECT a AS x, b AS x ORDER BY x
      // is an error, and so are two equal expressions under one alias.
      if (match) return std::unexpected(SqlError::ambiguous_column(column->name));
      match = &candidate;
    }
    if (match) {
      item.output_name = *match->alias;
      // Copied, because the select list keeps its own expression. The assignment replaces the node
      // that column points into, so column must not be used after it.
      item.expr = match->expr;
    }
  }
  return {};
}

// Recognises a negated integer as well, so that ORDER BY -1 is reported as out of range instead of
// passing as a constant. A real such as 1.5 is no position and stays an ordinary expression.
std::optional<std::int64_t> positional_number(const Expr& e) {
  if (const auto* l = e.get_if<Expr::Literal>(); l && l->value.tag() == ValueTag::Integer) {
    return l->value.as_integer();
  }
  if (const auto* u = e.get_if<Expr::UnaryOp>(); u && u->op == UnaryOperator::Neg) {
    if (const auto* l = u->expr->get_if<Expr::Literal>();
        l && l->value.tag() == ValueTag::Integer) {
      return -l->value.as_integer();
    }
  }
  return std::nullopt;
}

}  // namespace

SqlResult<void> check_wildcard_options(const parser::WildcardOptions& options) {
  if (options.ilike) return refuse("wildcard ILIKE");
  if (options.exclude) return refuse("wildcard EXCLUDE");
  if (options.except) return refuse("wildcard EXCEPT");
  if (options.replace) return refuse("wildcard REPLACE");
  if (options.rename) return refuse("wildcard RENAME");
  return {};
}

SqlResult<SelectItem> convert_select_item(const parser::SelectItem& item) {
  switch (item.kind) {
    case p::SelectItem::Kind::Expr: {
      ASSIGN_OR_RETURN(auto expr, convert_expr(*item.expr));
      SelectItem out{SelectItem::Kind::Expr, std::move(expr), std::nullopt};
      if (item.alias) out.alias = item.alias->value;
      return out;
    }
    case p::SelectItem::Kind::Wildcard:
      // SELECT * with an option such as EXCEPT is refused here, since the AllColumns item is built
      // without any options.
      TRY(check_wildcard_options(item.options));
      return SelectItem{SelectItem::Kind::AllColumns, Expr(), std::nullopt};
    case p::SelectItem::Kind::QualifiedWildcard:
      break;
  }
  return refuse("qualified wildcard (table.*)");
}

SqlResult<FromSource> convert_table_factor(const parser::TableFactor& factor) {
  if (const auto* table = std::get_if<p::TableFactorTable>(&factor)) return convert_table(*table);
  if (const auto* derived = std::get_if<p::TableFactorDerived>(&factor)) {
    return convert_derived(*derived);
  }
  if (const auto* json = std::get_if<p::TableFactorJsonTable>(&factor)) {
    return convert_json_table(*json);
  }
  return refuse("non-table FROM source");
}

SqlResult<OrderByItem> convert_order_by_item(const parser::OrderByExpr& item) {
  if (item.with_fill) return refuse("ORDER BY WITH FILL");
  OrderByItem out;
  const auto* plus = std::get_if<p::UnaryOp>(&item.expr->node);
  // A leading plus is dropped from a numeric literal, so ORDER BY +2 arrives at convert_query_body
  // as the integer 2 and is taken as position 2. With any other operand the plus is refused.
  if (plus && plus->op == "+") {
    ASSIGN_OR_RETURN(auto operand, convert_expr(*plus->expr));
    const auto* literal = operand.get_if<Expr::Literal>();
    if (!literal ||
        (literal->value.tag() != ValueTag::Integer && literal->value.tag() != ValueTag::Real)) {
      return refuse("unary op: +");
    }
    out.expr = std::move(operand);
  } else {
    ASSIGN_OR_RETURN(auto expr, convert_expr(*item.expr));
    out.expr = std::move(expr);
  }
  // A direction that was not written counts as ascending, and only an explicit DESC sets the flag.
  // nulls_first is passed on as parsed, with no default chosen here.
  out.descending = item.asc.has_value() && !*item.asc;
  out.nulls_first = item.nulls_first;
  return out;
}

SqlResult<std::vector<OrderByItem>> convert_order_by_list(
    const std::vector<parser::OrderByExpr>& items) {
  std::vector<OrderByItem> out;
  for (const auto& item : items) {
    ASSIGN_OR_RETURN(auto converted, convert_order_by_item(item));
    out.push_back(std::move(converted));
  }
  return out;
}

// Does not look at query.with, so each caller of convert_query_body must deal with it:
// convert_query_statement converts it, while convert_subquery and convert_with_clause refuse it.
SqlResult<void> check_query_clauses(const parser::Query& query) {
  if (query.fetch) return refuse("FETCH");
  if (!query.locks.empty()) return refuse("query locking clause");
  if (query.for_clause) return refuse("query FOR clause");
  if (query.settings) return refuse("query SETTINGS");
  if (query.format) return refuse("query FORMAT");
  if (query.pipes) return refuse("query pipe operators");
  if (query.interpolate) return refuse("ORDER BY INTERPOLATE");
  if (query.limit_by) return refuse("LIMIT BY");
  return {};
}

SqlResult<SelectBody> convert_query_body(const parser::Query& query) {
  TRY(check_query_clauses(query));
  ASSIGN_OR_RETURN(auto body, convert_set_expr(*query.body));
  if (query.order_by_all) return refuse("ORDER BY ALL");
  // ORDER SIBLINGS BY orders the rows of a hierarchical query.
  if (query.order_siblings) return refuse("CONNECT BY");
  ASSIGN_OR_RETURN(auto order_by, convert_order_by_list(query.order_by));
  // Positions are settled before aliases are replaced, and the order matters: in SELECT 5 AS x
  // ORDER BY x the item becomes the literal 5 later on, and would be mistaken for position 5 if
  // this loop ran second.
  for (auto& item : order_by) {
    auto position = positional_number(item.expr);
    if (!position) continue;
    if (*position < 1) {
      return std::unexpected(
          SqlError::invalid_value(fmt::format("ORDER BY position {} out of range", *position)));
    }
    // ORDER BY 2 gives ordinal 1; the check above keeps the subtraction from going below zero
    // before the cast. There is no upper check, as a wildcard is not expanded at this stage, so
    // users of the ordinal must compare it with the real column count.
    item.output_ordinal = static_cast<std::size_t>(*position - 1);
  }
  std::optional<Expr> limit, offset;
  if (query.limit) {
    ASSIGN_OR_RETURN(auto converted, convert_expr(*query.limit));
    limit = std::move(converted);
  }
  if (query.offset) {
    ASSIGN_OR_RETURN(auto converted, convert_expr(*query.offset));
    offset = std::move(converted);
  }
  switch (body.kind()) {
    case SelectBody::Kind::Select: {
      auto& select = *std::get<Box<SelectStmt>>(body.node);
      // Needs the finished select list and must run before order_by is moved into the statement.
      TRY(resolve_order_by_aliases(order_by, select.columns));
      select.order_by = std::move(order_by);
      select.limit = std::move(limit);
      select.offset = std::move(offset);
      break;
    }
    // The clauses belong to the whole set operation, not to its last branch. Names in ORDER BY are
    // left unresolved here, since each branch has its own select list.
    case SelectBody::Kind::Compound: {
      auto& compound = *std::get<Box<CompoundSelect>>(body.node);
      compound.order_by = std::move(order_by);
      compound.limit = std::move(limit);
      compound.offset = std::move(offset);
      break;
    }
    default:
      // A DML body has nowhere to store these clauses, so their mere presence is an error.
      if (!order_by.empty() || limit || offset) {
        return refuse_parse("ORDER BY / LIMIT / OFFSET not allowed on DML CTE body");
      }
      break;
  }
  return body;
}

SqlResult<ConvertedWith> convert_with_clause(const parser::With& with) {
  ConvertedWith out;
  out.recursive = with.recursive;
  for (const auto& cte : with.ctes) {
    if (cte.materialized) return refuse("CTE materialization directive");
    // convert_query_body would skip an inner WITH without notice, so it has to be caught before
    // that call.
    if (cte.query->with) return refuse("nested WITH in CTE body");
    // Names are lowered before they are compared and stored, so WITH A ... , a ... is a duplicate.
    // The check precedes the body's conversion, so a repeated name is reported ahead of errors
    // inside that body.
    std::string name = lower(cte.name.value);
    for (const auto& earlier : out.ctes) {
      if (earlier.name == name) return std::unexpected(SqlError::duplicate_cte_name(name));
    }
    std::vector<std::string> aliases = lowered(cte.columns);
    ASSIGN_OR_RETURN(auto body, convert_query_body(*cte.query));
    out.ctes.push_back(CteDefinition{std::move(name), std::move(aliases), std::move(body)});
  }
  return out;
}

SqlResult<SelectQuery> convert_query_statement(const parser::Query& query) {
  SelectQuery out;
  if (query.with) {
    ASSIGN_OR_RETURN(auto with, convert_with_clause(*query.with));
    out.ctes = std::move(with.ctes);
    out.recursive = with.recursive;
  }
  ASSIGN_OR_RETURN(auto body, convert_query_body(query));
  out.body = std::move(body);
  return out;
}

// Stricter than convert_derived because it returns a bare SelectStmt, which has no room for CTEs,
// a set operation or DML.
SqlResult<SelectStmt> convert_subquery(const parser::Query& query) {
  if (query.with) return refuse("CTEs in subqueries");
  ASSIGN_OR_RETURN(auto body, convert_query_body(query));
  switch (body.kind()) {
    case SelectBody::Kind::Select:
      // body is local and dropped on return, so the statement can be moved out of its box without
      // a copy.
      return std::move(*std::get<Box<SelectStmt>>(body.node));
    case SelectBody::Kind::Compound:
      return refuse("UNION/INTERSECT/EXCEPT in subqueries");
    default:
      return refuse("WITH-DML inside subqueries (PG forbids)");
  }
}

}  // namespace keldorn::sql
