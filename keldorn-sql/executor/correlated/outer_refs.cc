/*
 * Finds which columns of an outer row the subqueries of an expression or query read and, when a
 * row is given, puts that row's values in their place. One CorrelationBinder makes the walk: each
 * SELECT block pushes a scope of the names its FROM offers, and a column is outer only when no
 * scope on the stack claims it and the environment's scope has it. Working out those names is half
 * of the job, since derived tables, CTEs, views and table functions must yield their output names
 * before the columns that use them can be judged. Names may be unknown until run time, and that
 * state is carried upward instead of being guessed at. The positions gathered on the way come out
 * of finish, sorted and without duplicates.
 */
#include "keldorn-sql/executor/correlated/outer_refs.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/executor/correlated/view_query.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/json/json_set_returning.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/expr_to_string.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/system_tables/register_system_tables.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {
namespace {

// Views whose names are being worked out on this thread, one inside the other.
thread_local std::uint32_t view_binding_depth = 0;
// Holds the chain of views by name to detect a cycle. It is kept per thread because each view is
// bound by a fresh binder that knows nothing of the one above it.
thread_local std::vector<std::string> views_being_bound;

// A block's output names; absent when they are only fixed at run time.
using Names = std::optional<std::vector<std::string>>;

// What one SELECT block can name by itself, in lower case. When dynamic is set, some source's
// columns are unknown, so a bare name missing from columns may still belong to this block.
struct LocalScope {
  std::unordered_set<std::string> columns;
  std::unordered_set<std::string> sources;
  bool dynamic = false;
};

// A nested entry gives the names of its children in its own place and none for itself: a, nested
// (b, c), d yields a, b, c, d.
void json_table_names(const std::vector<JsonTableColumn>& columns, std::vector<std::string>& out) {
  for (const JsonTableColumn& c : columns) {
    if (c.kind == JsonTableColumn::Kind::Nested) {
      json_table_names(c.columns, out);
    } else {
      out.push_back(c.name);
    }
  }
}

// Declared names replace the leading ones and surplus on either side is ignored: a, b, c declared
// as (x, y) becomes x, y, c. Unknown names stay unknown even with a declared list.
Names with_declared_names(Names names, const std::vector<std::string>& declared) {
  if (!names) return names;
  for (std::size_t i = 0; i < declared.size() && i < names->size(); ++i) (*names)[i] = declared[i];
  return names;
}

class CorrelationBinder {
 public:
  CorrelationBinder(const BindEnvironment& env, std::optional<std::span<const Value>> row)
      : env_(env), row_(row) {}

  // Children are reached through this method rather than bind_node directly, so each level of
  // nesting gets its stack headroom; the depth is set by the statement's text.
  SqlResult<void> bind_expr(Expr& e) {
    return platform::with_stack_headroom([&] { return bind_node(e); });
  }

  // Each CTE is bound before its name is entered, so later CTEs and the body see it and earlier
  // ones do not. With bind false only output names are worked out: no clause expression is visited
  // and no outer reference recorded.
  SqlResult<Names> bind_query(SelectQuery& query, bool bind) {
    cte_stack_.emplace_back();
    for (CteDefinition& cte : query.ctes) {
      // A recursive CTE reads itself, so its name must be known before its body is bound. The
      // provisional names are the declared ones or those of the anchor, and the entry is
      // overwritten once the whole body has been bound.
      if (query.recursive) {
        Names pre;
        if (!cte.column_aliases.empty()) {
          pre = cte.column_aliases;
        } else {
          auto anchor = anchor_names(cte.body);
          if (!anchor) return std::unexpected(std::move(anchor.error()));
          pre = std::move(*anchor);
        }
        cte_stack_.back()[cte.name] = std::move(pre);
      }
      auto names = bind_body(cte.body, bind);
      if (!names) return names;
      cte_stack_.back()[cte.name] = with_declared_names(std::move(*names), cte.column_aliases);
    }
    auto names = bind_body(query.body, bind);
    cte_stack_.pop_back();
    return names;
  }

  // Positions 3, 1, 3 come out as 1, 3. The list is moved out, so a binder serves for one result.
  std::vector<std::size_t> finish() {
    std::sort(found_.begin(), found_.end());
    found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
    return std::move(found_);
  }

 private:
  SqlResult<void> poll() const {
    if (buffer::is_cancelled(env_.cancel)) return std::unexpected(interrupted_error());
    return {};
  }

  SqlResult<void> bind_all(std::vector<Expr>& list) {
    for (Expr& e : list) {
      if (auto r = bind_expr(e); !r) return r;
    }
    return {};
  }

  SqlResult<void> bind_optional(Box<Expr>& e) {
    if (!e) return {};
    return bind_expr(*e);
  }

  SqlResult<void> bind_optional(std::optional<Expr>& e) {
    if (!e) return {};
    return bind_expr(*e);
  }

  SqlResult<void> bind_subquery(Box<SelectStmt>& subquery) {
    if (!subquery) return {};
    auto names = bind_select(*subquery, true);
    if (!names) return std::unexpected(std::move(names.error()));
    return {};
  }

  // Polls for cancellation at each node, then descends into the children in place, so a column
  // found deep inside can be overwritten where it stands.
  SqlResult<void> bind_node(Expr& e) {
    if (auto polled = poll(); !polled) return polled;
    using Kind = Expr::Kind;
    switch (e.kind()) {
      case Kind::Column:
        // Depth zero is the expression outside any subquery. A column there is read from the row
        // directly and is no correlation, so it is neither recorded nor replaced.
        if (depth_ == 0) return {};
        return resolve_bare(e, e.get_if<Expr::Column>()->name);
      case Kind::QualifiedColumn: {
        if (depth_ == 0) return {};
        const auto& q = *e.get_if<Expr::QualifiedColumn>();
        return resolve_qualified(e, q.table, q.column);
      }
      case Kind::BinaryOp: {
        auto& b = *e.get_if<Expr::BinaryOp>();
        if (auto r = bind_optional(b.left); !r) return r;
        return bind_optional(b.right);
      }
      case Kind::IsDistinctFrom: {
        auto& d = *e.get_if<Expr::IsDistinctFrom>();
        if (auto r = bind_optional(d.left); !r) return r;
        return bind_optional(d.right);
      }
      case Kind::UnaryOp:
        return bind_optional(e.get_if<Expr::UnaryOp>()->expr);
      case Kind::IsNull:
        return bind_optional(e.get_if<Expr::IsNull>()->expr);
      case Kind::IsNotNull:
        return bind_optional(e.get_if<Expr::IsNotNull>()->expr);
      case Kind::Cast:
        return bind_optional(e.get_if<Expr::Cast>()->expr);
      case Kind::Collate:
        return bind_optional(e.get_if<Expr::Collate>()->expr);
      case Kind::InSet:
        return bind_optional(e.get_if<Expr::InSet>()->expr);
      case Kind::Function: {
        auto& f = *e.get_if<Expr::Function>();
        if (auto r = bind_all(f.args); !r) return r;
        return bind_optional(f.filter);
      }
      case Kind::InList: {
        auto& in = *e.get_if<Expr::InList>();
        if (auto r = bind_optional(in.expr); !r) return r;
        return bind_all(in.list);
      }
      case Kind::Between: {
        auto& b = *e.get_if<Expr::Between>();
        if (auto r = bind_optional(b.expr); !r) return r;
        if (auto r = bind_optional(b.low); !r) return r;
        return bind_optional(b.high);
      }
      case Kind::Like: {
        auto& l = *e.get_if<Expr::Like>();
        if (auto r = bind_optional(l.expr); !r) return r;
        if (auto r = bind_optional(l.pattern); !r) return r;
        return bind_optional(l.escape);
      }
      case Kind::Case: {
        auto& c = *e.get_if<Expr::Case>();
        if (auto r = bind_optional(c.operand); !r) return r;
        for (auto& [when, then] : c.conditions) {
          if (auto r = bind_expr(when); !r) return r;
          if (auto r = bind_expr(then); !r) return r;
        }
        return bind_optional(c.else_result);
      }
      case Kind::Coalesce:
        return bind_all(e.get_if<Expr::Coalesce>()->args);
      case Kind::ArrayLiteral:
        return bind_all(e.get_if<Expr::ArrayLiteral>()->elements);
      case Kind::WindowFunction: {
        auto& w = *e.get_if<Expr::WindowFunction>();
        if (auto r = bind_all(w.args); !r) return r;
        if (!w.spec) return {};
        if (auto r = bind_all(w.spec->partition_by); !r) return r;
        for (OrderByItem& item : w.spec->order_by) {
          if (auto r = bind_expr(item.expr); !r) return r;
        }
        if (w.spec->frame) {
          if (auto r = bind_optional(w.spec->frame->start.offset); !r) return r;
          return bind_optional(w.spec->frame->end.offset);
        }
        return {};
      }
      case Kind::InSubquery: {
        auto& in = *e.get_if<Expr::InSubquery>();
        if (auto r = bind_optional(in.expr); !r) return r;
        return bind_subquery(in.subquery);
      }
      case Kind::Exists:
        return bind_subquery(e.get_if<Expr::Exists>()->subquery);
      case Kind::ScalarSubquery:
        return bind_subquery(e.get_if<Expr::ScalarSubquery>()->subquery);
      case Kind::Quantified: {
        auto& q = *e.get_if<Expr::Quantified>();
        if (auto r = bind_optional(q.left); !r) return r;
        if (q.right.is_subquery()) return bind_subquery(std::get<Box<SelectStmt>>(q.right.node));
        return bind_optional(std::get<Box<Expr>>(q.right.node));
      }
      // These kinds have no child expression to visit; a BoundColumn already carries its value.
      case Kind::Literal:
      case Kind::BoundColumn:
      case Kind::InputRef:
      case Kind::CountStar:
      case Kind::Parameter:
      case Kind::TypedNullRecord:
        return {};
    }
    return {};
  }

  // The whole stack is searched, not just the innermost block: a name owned by any enclosing
  // subquery hides the outer row's column just the same.
  bool is_local_column(const std::string& lower) const {
    for (const LocalScope& s : locals_) {
      if (s.columns.contains(lower)) return true;
    }
    return false;
  }

  // A name that neither the local scopes nor the outer scope knows is left as written without an
  // error here.
  SqlResult<void> resolve_bare(Expr& node, const std::string& name) {
    std::string lower = ascii_lower(name);
    if (is_local_column(lower)) return {};
    auto found = find_outer_column(*env_.scope, name);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return {};
    // The outer scope has the name, but a source with unknown columns may have it too and would
    // then hide it. Choosing either could change the answer, so the statement is refused; names
    // the outer scope lacks never get this far.
    for (const LocalScope& s : locals_) {
      if (s.dynamic) {
        return std::unexpected(SqlError::unsupported(fmt::format(
            "cannot resolve bare column '{}' between an outer row and a source without static "
            "columns; qualify the column",
            name)));
      }
    }
    return bind_outer(node, **found);
  }

  // The qualifier alone decides: once a local source is called t, t.x is local even if x is not
  // among its known columns. That is why no check for dynamic scopes is needed, unlike for a bare
  // name.
  SqlResult<void> resolve_qualified(Expr& node, const std::string& table,
                                    const std::string& column) {
    std::string lower = ascii_lower(table);
    for (const LocalScope& s : locals_) {
      if (s.sources.contains(lower)) return {};
    }
    auto found = find_outer_qualified_column(*env_.scope, table, column);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return {};
    return bind_outer(node, **found);
  }

  SqlResult<void> bind_outer(Expr& node, OuterColumn column) {
    found_.push_back(column.position);
    // Without a row the walk only gathers positions and leaves the column in the tree.
    if (!row_) return {};
    if (column.position >= row_->size()) {
      return std::unexpected(
          SqlError::invalid_value("outer correlation row does not match its schema"));
    }
    // The collation goes along with the value, which replaces the column it belonged to. This
    // assignment destroys the old node, including the name strings the callers hold references to,
    // so nothing may read them afterwards.
    node =
        Expr(Expr::BoundColumn{(*row_)[column.position], static_cast<Collation>(column.collation)});
    return {};
  }

  // The columns a name in FROM stands for: a CTE being bound, the statement's WITH
  // results, a table, a system table.
  SqlResult<Names> named_source_columns(const std::string& written) {
    std::string name = ascii_lower(written);
    // The innermost WITH is searched first, so its names hide those of an enclosing one. CTEs in
    // turn hide the statement's materialized results, and those hide tables, views and system
    // tables.
    for (auto it = cte_stack_.rbegin(); it != cte_stack_.rend(); ++it) {
      if (auto found = it->find(name); found != it->end()) return found->second;
    }
    if (env_.ctes != nullptr) {
      if (auto found = env_.ctes->entries.find(name); found != env_.ctes->entries.end()) {
        return Names(found->second->columns);
      }
    }
    if (const TableSchema* table = get_table_ci(*env_.catalog, name)) {
      std::vector<std::string> names;
      for (const ColumnSchema& c : table->columns) names.push_back(c.name);
      return Names(std::move(names));
    }
    if (const ViewDef* view = get_view(*env_.catalog, name)) return view_columns(*view);
    if (const SystemTable* system = lookup_system_table(*env_.catalog, name)) {
      return Names(std::vector<std::string>(system->columns().begin(), system->columns().end()));
    }
    return std::unexpected(SqlError::table_not_found(written));
  }

  // The columns of a table function in FROM: a populate function's are its row type's,
  // any other's are what the function gives for a NULL argument.
  SqlResult<Names> table_function_columns(const std::string& written,
                                          const std::vector<Expr>& args) {
    const std::string upper = base::ascii_upper(written);
    if (upper == "JSONB_POPULATE_RECORDSET" || upper == "JSONB_POPULATE_RECORD") {
      // The columns come from the type of the first argument, not from its value: NULL::orders
      // gives the columns of the table orders.
      const auto* row_type =
          args.empty() ? nullptr : std::get_if<Expr::TypedNullRecord>(&args.front().node);
      if (row_type == nullptr) {
        return std::unexpected(SqlError::invalid_value(
            fmt::format("{}): first argument must be NULL::table_type", written)));
      }
      const TableSchema* table = get_table_ci(*env_.catalog, ascii_lower(row_type->name));
      if (table == nullptr) return std::unexpected(SqlError::table_not_found(row_type->name));
      std::vector<std::string> names;
      for (const ColumnSchema& c : table->columns) names.push_back(c.name);
      return Names(std::move(names));
    }
    // The function is run on a single NULL just to learn its column names; the arguments as
    // written are not evaluated, since they may depend on rows that do not exist yet.
    const Value null_argument[] = {Value::null()};
    auto shape = eval_json_table_function(written, null_argument, env_.cancel);
    if (!shape) return std::unexpected(std::move(shape.error()));
    return Names(std::move(shape->columns));
  }

  // A view's output names, from its body bound on its own: it sees neither the
  // statement's WITH results nor its outer rows.
  SqlResult<Names> view_columns(const ViewDef& view) {
    // If view a reads b and b reads a, the second arrival at a finds its name still on the list
    // and stops there instead of recursing without end.
    if (std::find(views_being_bound.begin(), views_being_bound.end(), view.name) !=
        views_being_bound.end()) {
      return std::unexpected(SqlError::unsupported("recursive view in correlation scope"));
    }
    // Bounds long chains of distinct views, which the name check above does not catch.
    if (view_binding_depth >= kMaxViewNesting) {
      return std::unexpected(SqlError::circular_view_reference(view.name));
    }
    auto parsed = parse_statement(view.sql, true);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto* query = parsed->get_if<SelectQuery>();
    if (query == nullptr)
      return std::unexpected(SqlError::unsupported("view query must be SELECT"));
    const CteScope no_ctes;
    const CorrelationScope no_outer;
    const BindEnvironment own{env_.catalog, &no_ctes, &no_outer, env_.cancel};
    CorrelationBinder inner(own, std::nullopt);
    // Depth and name are taken back before the result is looked at, so a view that fails to bind
    // leaves no trace for the thread's next statement.
    ++view_binding_depth;
    views_being_bound.push_back(view.name);
    auto names = inner.bind_query(*query, false);
    views_being_bound.pop_back();
    --view_binding_depth;
    if (!names) return names;
    if (*names) unqualify_column_names(*query, **names);
    return with_declared_names(std::move(*names), view.column_aliases);
  }

  // Adds one source to the innermost scope and its columns to the list that a star expands to. An
  // empty label adds columns without a qualifier to reach them by.
  void register_source(const std::string& name, const Names& columns, bool has_joins,
                       std::optional<std::vector<std::string>>& wildcard) {
    LocalScope& local = locals_.back();
    std::string lower = ascii_lower(name);
    if (!lower.empty()) local.sources.insert(lower);
    // One source with unknown columns makes the whole star expansion unknown, and later sources
    // cannot bring it back.
    if (!columns) {
      local.dynamic = true;
      wildcard.reset();
      return;
    }
    for (const std::string& c : *columns) {
      std::string col = ascii_lower(c);
      // A star over a join produces names such as o.id. Both o.id and id are entered, so a bare id
      // is still recognised as local.
      if (auto dot = col.rfind('.'); dot != std::string::npos) {
        local.columns.insert(col.substr(dot + 1));
      }
      local.columns.insert(col);
      // With joins the label is put in front: source O with column Id gives o.Id, and without
      // joins just Id.
      if (wildcard) wildcard->push_back(has_joins ? fmt::format("{}.{}", lower, c) : c);
    }
  }

  // Unless it is LATERAL, a derived table must not see its siblings in the same FROM. The block's
  // own scope is therefore lifted off the stack while the inner query is bound and put back even
  // on failure, because bind_select will pop it. Scopes of enclosing blocks stay visible.
  SqlResult<Names> bind_derived(DerivedTable& derived, bool bind) {
    if (derived.lateral) return bind_query(derived.query, bind);
    LocalScope sibling = std::move(locals_.back());
    locals_.pop_back();
    auto names = bind_query(derived.query, bind);
    locals_.push_back(std::move(sibling));
    return names;
  }

  // The FROM fields of a block, moved into one source while it is bound and back after.
  SqlResult<void> register_first_from(SelectStmt& s, bool bind,
                                      std::optional<std::vector<std::string>>& wildcard) {
    // The result is held until the moved fields are back in the statement, so a failure does not
    // leave the block without its FROM.
    const bool has_joins = !s.joins.empty();
    if (s.from_subquery) {
      FromSource source;
      source.derived = std::move(s.from_subquery);
      auto r = register_from_ref(source, has_joins, bind, wildcard);
      s.from_subquery = std::move(source.derived);
      return r;
    }
    if (!s.from && !s.from_json_table) return {};
    FromSource source;
    source.name = s.from.value_or("json_table");
    source.alias = s.from_alias;
    source.args = std::move(s.from_args);
    source.json_table = std::move(s.from_json_table);
    source.column_aliases = s.from_column_aliases;
    auto r = register_from_ref(source, has_joins, bind, wildcard);
    s.from_args = std::move(source.args);
    s.from_json_table = std::move(source.json_table);
    return r;
  }

  // Works out a source's names by its form and registers it last. Arguments of a table function
  // and the input of a JSON table are thus bound while only the sources before it are in scope, so
  // they cannot refer to the source itself.
  SqlResult<void> register_from_ref(FromSource& source, bool has_joins, bool bind,
                                    std::optional<std::vector<std::string>>& wildcard) {
    std::string label = source.alias ? *source.alias : source.name;
    Names columns;
    if (source.derived) {
      auto names = bind_derived(*source.derived, bind);
      if (!names) return std::unexpected(std::move(names.error()));
      columns = std::move(*names);
      label = source.derived->alias;
    } else if (source.args) {
      if (bind) {
        if (auto r = bind_all(*source.args); !r) return r;
      }
      auto names = table_function_columns(source.name, *source.args);
      if (!names) return std::unexpected(std::move(names.error()));
      columns = std::move(*names);
    } else if (source.json_table) {
      if (bind) {
        if (auto r = bind_expr(source.json_table->source); !r) return r;
      }
      std::vector<std::string> names;
      json_table_names(source.json_table->columns, names);
      columns = std::move(names);
    } else {
      auto names = named_source_columns(source.name);
      if (!names) return std::unexpected(std::move(names.error()));
      columns = std::move(*names);
    }
    register_source(label, with_declared_names(std::move(columns), source.column_aliases),
                    has_joins, wildcard);
    return {};
  }

  // Scope and depth are pushed and popped here, around the body, so that every early return inside
  // leaves both balanced.
  SqlResult<Names> bind_select(SelectStmt& s, bool bind) {
    if (auto polled = poll(); !polled) return std::unexpected(polled.error());
    ++depth_;
    locals_.emplace_back();
    auto names = bind_select_inside(s, bind);
    locals_.pop_back();
    --depth_;
    return names;
  }

  SqlResult<Names> bind_select_inside(SelectStmt& s, bool bind) {
    // Starts as a known, empty list, which is different from absent: absent means the star's
    // columns cannot be told.
    std::optional<std::vector<std::string>> wildcard(std::in_place);
    if (auto r = register_first_from(s, bind, wildcard); !r) return std::unexpected(r.error());
    for (JoinClause& join : s.joins) {
      if (auto r = register_from_ref(join.table, true, bind, wildcard); !r) {
        return std::unexpected(r.error());
      }
      // The joined table is registered by now, so its ON condition sees it and everything to its
      // left, but no later join.
      if (bind) {
        if (auto r = bind_optional(join.on_clause); !r) return std::unexpected(r.error());
      }
    }
    Names names(std::in_place);
    for (SelectItem& item : s.columns) {
      if (item.kind != SelectItem::Kind::Expr) {
        // A plain star with known columns is expanded in place. Any other item that is not an
        // expression makes the block's output names unknown as a whole, since the position of what
        // follows can no longer be told.
        if (item.kind == SelectItem::Kind::AllColumns && wildcard && names) {
          names->insert(names->end(), wildcard->begin(), wildcard->end());
        } else {
          names.reset();
        }
        continue;
      }
      // The text is taken before binding, because putting a value in place of an outer column
      // changes it. If it did change, the old text becomes the alias, so the output column is
      // named alike for every outer row.
      std::string text = item.alias ? *item.alias : expr_to_string(item.expr);
      if (bind) {
        if (auto r = bind_expr(item.expr); !r) return std::unexpected(r.error());
        if (row_ && !item.alias && expr_to_string(item.expr) != text) item.alias = text;
      }
      if (names) names->push_back(std::move(text));
    }
    if (!bind) return names;
    // These clauses are bound before the output names join the scope. With SELECT x AS total and
    // an outer column total, a total in WHERE reads the outer row unless a source has such a
    // column, while one in ORDER BY means the alias.
    if (auto r = bind_optional(s.where_clause); !r) return std::unexpected(r.error());
    if (auto r = bind_optional(s.limit); !r) return std::unexpected(r.error());
    if (auto r = bind_optional(s.offset); !r) return std::unexpected(r.error());
    if (names) {
      for (const std::string& n : *names) locals_.back().columns.insert(ascii_lower(n));
    }
    if (auto r = bind_all(s.group_by); !r) return std::unexpected(r.error());
    if (auto r = bind_optional(s.having); !r) return std::unexpected(r.error());
    for (OrderByItem& item : s.order_by) {
      if (auto r = bind_expr(item.expr); !r) return std::unexpected(r.error());
    }
    return names;
  }

  // The leftmost arm of a compound stands for the anchor: for (a UNION ALL b) UNION ALL c it is a.
  // The other arms are not walked, since they may read the CTE whose name is not entered yet.
  SqlResult<Names> anchor_names(SelectBody& body) {
    if (body.kind() == SelectBody::Kind::Compound) {
      return anchor_names(std::get<Box<CompoundSelect>>(body.node)->left);
    }
    return bind_body(body, false);
  }

  // A compound takes its names from the left arm, but the right arm is walked too, for its outer
  // references and its errors.
  SqlResult<Names> bind_body(SelectBody& body, bool bind) {
    switch (body.kind()) {
      case SelectBody::Kind::Select:
        return bind_select(*std::get<Box<SelectStmt>>(body.node), bind);
      case SelectBody::Kind::Compound: {
        auto& compound = *std::get<Box<CompoundSelect>>(body.node);
        auto left = bind_body(compound.left, bind);
        if (!left) return left;
        auto right = bind_body(compound.right, bind);
        if (!right) return right;
        if (!bind) return left;
        // ORDER BY, LIMIT and OFFSET of a compound belong to neither arm, whose scopes are gone by
        // now. A temporary scope offers them the left arm's output names as local ones; the star
        // list is not needed and is dropped.
        locals_.emplace_back();
        std::optional<std::vector<std::string>> unused(std::in_place);
        register_source("", *left, false, unused);
        // Errors are collected in r instead of returned at once, so the temporary scope is popped
        // on each path.
        SqlResult<void> r;
        for (OrderByItem& item : compound.order_by) {
          if (r = bind_expr(item.expr); !r) break;
        }
        if (r) r = bind_optional(compound.limit);
        if (r) r = bind_optional(compound.offset);
        locals_.pop_back();
        if (!r) return std::unexpected(r.error());
        return left;
      }
      default:
        return std::unexpected(SqlError::unsupported("DML derived source in a mutation predicate"));
    }
  }

  // Held by reference, so the environment must outlive the binder.
  const BindEnvironment& env_;
  std::optional<std::span<const Value>> row_;
  // Innermost block last.
  std::vector<LocalScope> locals_;
  // One map for each WITH level, innermost last; an entry without names is a CTE whose columns are
  // unknown.
  std::vector<std::map<std::string, Names>> cte_stack_;
  std::vector<std::size_t> found_;
  // Counts the SELECT blocks around the current node. The size of locals_ cannot serve for this,
  // as a compound adds a scope without a block and a derived table takes one away for a while.
  std::size_t depth_ = 0;
};

}  // namespace

// The expression is changed only when a row is given. A failure may then come after some columns
// were already replaced, so the expression should not be used further.
SqlResult<std::vector<std::size_t>> outer_refs_of_expr(
    const BindEnvironment& env, Expr& expr, std::optional<std::span<const Value>> outer_row) {
  CorrelationBinder binder(env, outer_row);
  if (auto r = binder.bind_expr(expr); !r) return std::unexpected(std::move(r.error()));
  return binder.finish();
}

// The query itself counts as a subquery here: columns in its top SELECT are resolved against the
// outer scope, whereas outer_refs_of_expr skips those at the top of its expression.
SqlResult<std::vector<std::size_t>> outer_refs_of_query(
    const BindEnvironment& env, SelectQuery& query,
    std::optional<std::span<const Value>> outer_row) {
  CorrelationBinder binder(env, outer_row);
  auto names = binder.bind_query(query, true);
  if (!names) return std::unexpected(std::move(names.error()));
  return binder.finish();
}

SqlResult<bool> subqueries_read_scope(const BindEnvironment& env, const Expr& expr) {
  if (!contains_subquery(expr)) return false;
  // The binder needs a mutable expression, so it works on a copy and the caller's stays as it is.
  Expr copy = expr;
  auto refs = outer_refs_of_expr(env, copy);
  if (!refs) return std::unexpected(std::move(refs.error()));
  return !refs->empty();
}

SubqueryRunner unless_reading_scope(const BindEnvironment& env, InnerSubqueryRunner inner) {
  // The returned runner keeps a reference to env, which must live as long as the runner does.
  return [&env, inner = std::move(inner)](
             const SelectStmt& select) -> SqlResult<std::optional<SubqueryRows>> {
    // Wrapping the SELECT in an EXISTS puts its columns at depth one, where they are resolved; the
    // probe is a copy, and the inner runner gets the original.
    Expr probe(Expr::Exists{Box<SelectStmt>(select), false});
    auto reads = outer_refs_of_expr(env, probe);
    if (!reads) return std::unexpected(std::move(reads.error()));
    // None tells the caller that the subquery reads the scope and was not run.
    if (!reads->empty()) return std::optional<SubqueryRows>();
    auto rows = inner(select);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return std::optional<SubqueryRows>(std::move(*rows));
  };
}

}  // namespace keldorn::sql
