// Rendering of queries: WITH, set operations, SELECT blocks and FROM items.
#include "keldorn-sql/parser/renderer.h"
#include "keldorn-sql/parser/sql_text.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql::parser {

// Turns parsed query nodes back into SQL text. Each free render overload lends an empty string to
// a Renderer, calls one member and returns the filled string; the members append to that shared
// buffer out_, so the order of calls is the order of the SQL. A query writes its WITH list, then
// its body through set_expr, then the trailing clauses, while select passes its FROM items to
// table_with_joins and table_factor, which come back to query for a derived table. Clauses known
// only by a flag come out as fixed text.
std::string render(const Query& query) {
  std::string out;
  Renderer(out).query(query);
  return out;
}

std::string render(const SelectItem& item) {
  std::string out;
  Renderer(out).select_item(item);
  return out;
}

std::string render(const TableFactor& factor) {
  std::string out;
  Renderer(out).table_factor(factor);
  return out;
}

// Returns the keywords without outer spaces; table_with_joins puts a space on each side and writes
// NATURAL in front itself.
std::string render(JoinOperator op) {
  switch (op) {
    case JoinOperator::Inner:
      return "JOIN";
    case JoinOperator::LeftOuter:
      return "LEFT JOIN";
    case JoinOperator::RightOuter:
      return "RIGHT JOIN";
    case JoinOperator::FullOuter:
      return "FULL JOIN";
    case JoinOperator::Cross:
      return "CROSS JOIN";
    case JoinOperator::LeftSemi:
      return "LEFT SEMI JOIN";
    case JoinOperator::RightSemi:
      return "RIGHT SEMI JOIN";
    case JoinOperator::LeftAnti:
      return "LEFT ANTI JOIN";
    case JoinOperator::RightAnti:
      return "RIGHT ANTI JOIN";
    case JoinOperator::CrossApply:
      return "CROSS APPLY";
    case JoinOperator::OuterApply:
      return "OUTER APPLY";
  }
  // Reached only when op holds a value outside the listed enumerators. The switch has no default
  // label, so compilers that check enum switches can point out a newly added operator.
  return "JOIN";
}

// Each optional clause after the body brings its own leading space and an absent one writes
// nothing, so clauses can be left out freely without stray blanks. The order of the blocks is the
// order of the output.
void Renderer::query(const Query& q) {
  if (q.with) {
    out_ += q.with->recursive ? "WITH RECURSIVE " : "WITH ";
    for (std::size_t i = 0; i < q.with->ctes.size(); ++i) {
      const Cte& cte = q.with->ctes[i];
      // The separator goes before the second and later items only, so a single item gets no comma.
      // The other lists here follow the same pattern.
      if (i) out_ += ", ";
      ident(cte.name);
      if (!cte.columns.empty()) idents(cte.columns);
      out_ += " AS ";
      // Three states: no value writes nothing, true writes MATERIALIZED and false writes NOT
      // MATERIALIZED. The first test asks whether a value is present, the dereference asks which
      // one.
      if (cte.materialized) out_ += *cte.materialized ? "MATERIALIZED " : "NOT MATERIALIZED ";
      out_.push_back('(');
      query(*cte.query);
      out_.push_back(')');
    }
    out_.push_back(' ');
  }
  set_expr(*q.body);
  // The three forms exclude each other. ALL wins and leaves q.order_by unread; the SIBLINGS branch
  // doesn't test the list, so it relies on at least one key being there.
  if (q.order_by_all) {
    out_ += " ORDER BY ALL";
  } else if (q.order_siblings) {
    out_ += " ORDER SIBLINGS BY ";
    order_by(q.order_by);
  } else if (!q.order_by.empty()) {
    out_ += " ORDER BY ";
    order_by(q.order_by);
  }
  if (q.interpolate) out_ += " INTERPOLATE";
  // The comma form puts the offset first: offset 5 with limit 10 gives "LIMIT 5, 10", where the
  // other branch gives "LIMIT 10 OFFSET 5". Both values are dereferenced untested here, so
  // limit_comma requires both to be set.
  if (q.limit_comma) {
    out_ += " LIMIT ";
    expr(*q.offset);
    out_ += ", ";
    expr(*q.limit);
  } else {
    if (q.limit) {
      out_ += " LIMIT ";
      expr(*q.limit);
    }
    if (q.offset) {
      out_ += " OFFSET ";
      expr(*q.offset);
    }
  }
  // Continues the LIMIT text just written, so it has to stay behind that block.
  if (q.limit_by) out_ += " BY 0";
  if (q.fetch) {
    out_ += q.fetch->first ? " FETCH FIRST " : " FETCH NEXT ";
    // Without a quantity the result is "FETCH FIRST ROWS ONLY", and percent is not looked at. With
    // quantity 5 and percent set it is "FETCH FIRST 5 PERCENT ROWS ONLY".
    if (q.fetch->quantity) {
      expr(*q.fetch->quantity);
      out_ += q.fetch->percent ? " PERCENT " : " ";
    }
    out_ += q.fetch->with_ties ? "ROWS WITH TIES" : "ROWS ONLY";
  }
  // Locks follow one another without commas, each with its own table list and wait rule, as in
  // "FOR UPDATE OF a NOWAIT FOR SHARE".
  for (const LockClause& lock : q.locks) {
    switch (lock.strength) {
      case LockStrength::Update:
        out_ += " FOR UPDATE";
        break;
      case LockStrength::NoKeyUpdate:
        out_ += " FOR NO KEY UPDATE";
        break;
      case LockStrength::Share:
        out_ += " FOR SHARE";
        break;
      case LockStrength::KeyShare:
        out_ += " FOR KEY SHARE";
        break;
    }
    if (!lock.of.empty()) {
      out_ += " OF ";
      for (std::size_t i = 0; i < lock.of.size(); ++i) {
        if (i) out_ += ", ";
        object_name(lock.of[i]);
      }
    }
    if (lock.wait == LockWait::Nowait) out_ += " NOWAIT";
    if (lock.wait == LockWait::SkipLocked) out_ += " SKIP LOCKED";
  }
  if (q.for_clause) out_ += " FOR XML PATH";
  if (q.settings) out_ += " SETTINGS s = 0";
  if (q.format) out_ += " FORMAT f";
  if (q.pipes) out_ += " |> WHERE TRUE";
}

void Renderer::set_expr(const SetExpr& s) {
  // set_expr calls itself for both sides of a set operation and returns through query for nested
  // ones, so its depth follows the nesting of the input. That is why the whole body runs inside
  // with_stack_headroom.
  platform::with_stack_headroom([&] {
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          // The branches must be if constexpr, since each uses members that only its own
          // alternative has. The last else takes whatever type remains and needs it to have a name
          // member.
          if constexpr (std::is_same_v<T, Select>) {
            select(n);
          } else if constexpr (std::is_same_v<T, Box<Query>>) {
            // The parentheses keep an inner ORDER BY or LIMIT with the inner query. Without them,
            // "(SELECT a LIMIT 1) UNION SELECT b" would put the LIMIT in front of UNION with
            // nothing to enclose it.
            out_.push_back('(');
            query(*n);
            out_.push_back(')');
          } else if constexpr (std::is_same_v<T, SetOperation>) {
            set_expr(*n.left);
            switch (n.op) {
              case SetOperator::Union:
                out_ += " UNION ";
                break;
              case SetOperator::Intersect:
                out_ += " INTERSECT ";
                break;
              case SetOperator::Except:
                out_ += " EXCEPT ";
                break;
            }
            // A quantifier that is neither All nor Distinct writes nothing, so an unstated one
            // stays apart from an explicit DISTINCT. Each word ends in a space, giving for example
            // "UNION ALL BY NAME " before the right side.
            if (n.quantifier == SetQuantifier::All) out_ += "ALL ";
            if (n.quantifier == SetQuantifier::Distinct) out_ += "DISTINCT ";
            if (n.by_name) out_ += "BY NAME ";
            set_expr(*n.right);
          } else if constexpr (std::is_same_v<T, Values>) {
            out_ += "VALUES ";
            for (std::size_t i = 0; i < n.rows.size(); ++i) {
              if (i) out_ += ", ";
              out_.push_back('(');
              expr_list(n.rows[i]);
              out_.push_back(')');
            }
          } else if constexpr (std::is_same_v<T, StatementBody>) {
            // A query body can be a whole statement, and statement can lead back to query, so the
            // two recurse into each other.
            statement(*n.statement);
          } else {
            out_ += "TABLE ";
            object_name(n.name);
          }
        },
        s.node);
  });
}

// Handles both clause orders: "SELECT a FROM t", or "FROM t SELECT a" when from_first is set. With
// from_first and no projection the SELECT head is skipped, leaving just "FROM t". What follows
// from PREWHERE on is the same for both.
void Renderer::select(const Select& s) {
  if (s.from_first) {
    from_clause(s);
    if (!s.projection.empty()) {
      out_.push_back(' ');
      select_head(s);
    }
  } else {
    select_head(s);
    if (!s.from.empty()) {
      out_.push_back(' ');
      from_clause(s);
    }
  }
  if (s.prewhere) out_ += " PREWHERE TRUE";
  if (s.selection) {
    out_ += " WHERE ";
    expr(*s.selection);
  }
  if (s.connect_by) out_ += " CONNECT BY TRUE";
  // GROUP BY ALL takes precedence, and s.group_by is then not read.
  if (s.group_by_all) {
    out_ += " GROUP BY ALL";
  } else if (!s.group_by.empty()) {
    out_ += " GROUP BY ";
    expr_list(s.group_by);
  }
  if (s.group_by_modifiers) out_ += " WITH ROLLUP";
  if (s.having) {
    out_ += " HAVING ";
    expr(*s.having);
  }
  if (!s.windows.empty()) {
    out_ += " WINDOW ";
    for (std::size_t i = 0; i < s.windows.size(); ++i) {
      if (i) out_ += ", ";
      ident(s.windows[i].name);
      out_ += " AS (";
      // window_spec gets its parentheses from here, so they also appear when the spec has nothing
      // to write.
      window_spec(s.windows[i].spec);
      out_.push_back(')');
    }
  }
  if (s.qualify) {
    out_ += " QUALIFY ";
    expr(*s.qualify);
  }
  if (s.cluster_by) out_ += " CLUSTER BY 0";
  if (s.distribute_by) out_ += " DISTRIBUTE BY 0";
  if (s.sort_by) out_ += " SORT BY 0";
}

// Up to the projection each piece ends with a space, so the first item can follow directly; from
// EXCLUDE on each piece starts with one. A new piece has to follow the rule of its side.
void Renderer::select_head(const Select& s) {
  out_ += "SELECT ";
  optimizer_hint(s.optimizer_hint);
  // Before the quantifier, which marks the word as a modifier whatever item follows.
  if (s.modifiers) {
    // With no DISTINCT, an explicit ALL fills the quantifier's place, as in "SELECT
    // SQL_CALC_FOUND_ROWS ALL a". Otherwise the DISTINCT written below fills it.
    out_ += s.distinct == DistinctKind::None ? "SQL_CALC_FOUND_ROWS ALL " : "SQL_CALC_FOUND_ROWS ";
  }
  if (s.distinct == DistinctKind::Distinct) out_ += "DISTINCT ";
  if (s.distinct == DistinctKind::On) {
    out_ += "DISTINCT ON (";
    expr_list(s.distinct_on);
    out_ += ") ";
  }
  if (s.value_table_mode) out_ += "AS VALUE ";
  if (s.top) {
    out_ += "TOP ";
    // A TOP that is present must have a quantity, as the pointer isn't tested.
    expr(*s.top->quantity);
    if (s.top->percent) out_ += " PERCENT";
    if (s.top->with_ties) out_ += " WITH TIES";
    out_.push_back(' ');
  }
  for (std::size_t i = 0; i < s.projection.size(); ++i) {
    if (i) out_ += ", ";
    select_item(s.projection[i]);
  }
  if (s.exclude) out_ += " EXCLUDE (e)";
  if (s.into) {
    out_ += " INTO ";
    if (s.into->temporary) out_ += "TEMPORARY ";
    if (s.into->unlogged) out_ += "UNLOGGED ";
    if (s.into->table) out_ += "TABLE ";
    object_name(s.into->name);
  }
}

// Needs at least one item, or FROM would stand alone. The usual branch of select tests for that
// first; the from_first branch calls this without a test.
void Renderer::from_clause(const Select& s) {
  out_ += "FROM ";
  for (std::size_t i = 0; i < s.from.size(); ++i) {
    if (i) out_ += ", ";
    table_with_joins(s.from[i]);
  }
  if (s.lateral_view) out_ += " LATERAL VIEW v(0)";
}

void Renderer::optimizer_hint(const std::optional<std::string>& hint) {
  if (!hint) return;
  out_ += "/*+";
  // The hint text is copied as it is, with no space added inside the markers. An empty hint still
  // writes the markers, so it differs from having no hint.
  out_ += *hint;
  out_ += "*/ ";
}

// Hints come before the sample, and callers run this after the alias. REPEATABLE belongs to the
// sample and is never reached without one.
void Renderer::hints_and_sample(const std::optional<ExprList>& hints,
                                const std::optional<TableSample>& sample) {
  if (hints) {
    out_ += " WITH (";
    expr_list(*hints);
    out_.push_back(')');
  }
  if (!sample) return;
  out_ += " TABLESAMPLE ";
  ident(sample->method);
  out_ += " (";
  expr_list(sample->args);
  out_.push_back(')');
  if (sample->repeatable) {
    out_ += " REPEATABLE (";
    expr(*sample->repeatable);
    out_.push_back(')');
  }
}

void Renderer::select_item(const SelectItem& item) {
  switch (item.kind) {
    case SelectItem::Kind::Expr:
      expr(*item.expr);
      if (item.alias) {
        out_ += " AS ";
        ident(*item.alias);
      }
      // Returns instead of breaking, because the options after the switch apply to the two
      // wildcard kinds only.
      return;
    case SelectItem::Kind::Wildcard:
      out_.push_back('*');
      break;
    case SelectItem::Kind::QualifiedWildcard:
      object_name(item.qualifier);
      out_ += ".*";
      break;
  }
  wildcard_options(item.options);
}

void Renderer::wildcard_options(const WildcardOptions& o) {
  if (o.ilike) {
    out_ += " ILIKE ";
    append_string_literal(out_, StringKind::SingleQuoted, *o.ilike, {});
  }
  if (o.exclude) {
    out_ += " EXCLUDE ";
    idents(*o.exclude);
  }
  if (o.except) {
    out_ += " EXCEPT ";
    idents(*o.except);
  }
  if (o.replace) {
    out_ += " REPLACE (";
    for (std::size_t i = 0; i < o.replace->size(); ++i) {
      if (i) out_ += ", ";
      // The new value comes first and the column it replaces second, as in "* REPLACE (a + 1 AS
      // a)". RENAME below runs from old name to new, as in "* RENAME (a AS b)".
      expr(*(*o.replace)[i].expr);
      out_ += " AS ";
      ident((*o.replace)[i].column);
    }
    out_.push_back(')');
  }
  if (o.rename) {
    out_ += " RENAME (";
    for (std::size_t i = 0; i < o.rename->size(); ++i) {
      if (i) out_ += ", ";
      ident((*o.rename)[i].from);
      out_ += " AS ";
      ident((*o.rename)[i].to);
    }
    out_.push_back(')');
  }
}

void Renderer::table_alias(const std::optional<TableAlias>& alias) {
  if (!alias) return;
  out_ += " AS ";
  ident(alias->name);
  if (!alias->columns.empty()) idents(alias->columns);
}

// Joins are written flat, left to right, after the first relation. NATURAL stands before the
// operator while ON and USING follow the joined table, so the constraint kind is tested in two
// places: "a NATURAL JOIN b LEFT JOIN c ON x". A kind of On requires constraint.on to be set.
void Renderer::table_with_joins(const TableWithJoins& twj) {
  table_factor(twj.relation);
  for (const Join& join : twj.joins) {
    out_.push_back(' ');
    if (join.constraint.kind == JoinConstraint::Kind::Natural) out_ += "NATURAL ";
    out_ += render(join.op);
    out_.push_back(' ');
    table_factor(join.relation);
    if (join.constraint.kind == JoinConstraint::Kind::On) {
      out_ += " ON ";
      expr(*join.constraint.on);
    } else if (join.constraint.kind == JoinConstraint::Kind::Using) {
      out_ += " USING ";
      idents(join.constraint.using_columns);
    }
  }
}

void Renderer::table_factor(const TableFactor& factor) {
  std::visit(
      [&](const auto& f) {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, TableFactorTable>) {
          object_name(f.name);
          // The refused clauses are kept by their kind alone; one canonical form of
          // each reads back as the same kind.
          if (f.partitions) out_ += " PARTITION (p)";
          if (f.json_path) out_ += "[0]";
          // An argument list that is present but empty still writes "()", which keeps the call t()
          // apart from the plain table t.
          if (f.args) {
            out_.push_back('(');
            for (std::size_t i = 0; i < f.args->size(); ++i) {
              if (i) out_ += ", ";
              function_arg((*f.args)[i]);
            }
            // The comma is needed only after a real argument: "t(1, SETTINGS s = 0)" but
            // "t(SETTINGS s = 0)".
            if (f.args_settings) out_ += f.args->empty() ? "SETTINGS s = 0" : ", SETTINGS s = 0";
            out_.push_back(')');
          }
          if (f.version) out_ += " FOR SYSTEM_TIME AS OF 0";
          if (f.with_ordinality) out_ += " WITH ORDINALITY";
          table_alias(f.alias);
          if (f.index_hints) out_ += " USE INDEX ()";
          hints_and_sample(f.hints, f.sample);
        } else if constexpr (std::is_same_v<T, TableFactorDerived>) {
          if (f.lateral) out_ += "LATERAL ";
          out_.push_back('(');
          query(*f.subquery);
          out_.push_back(')');
          table_alias(f.alias);
          hints_and_sample(std::nullopt, f.sample);
        } else if constexpr (std::is_same_v<T, TableFactorJsonTable>) {
          out_ += "JSON_TABLE(";
          expr(*f.json_expr);
          out_ += ", ";
          literal(f.json_path);
          out_ += " COLUMNS";
          // No space is written after COLUMNS because json_table_columns starts with one.
          json_table_columns(f.columns);
          out_.push_back(')');
          table_alias(f.alias);
        } else if constexpr (std::is_same_v<T, TableFactorUnnest>) {
          out_ += "UNNEST(";
          expr_list(f.array_exprs);
          out_.push_back(')');
          if (f.with_ordinality) out_ += " WITH ORDINALITY";
          table_alias(f.alias);
        } else {
          // The parentheses hold the joined tables together as one item, so an alias names the
          // whole group: "(a JOIN b ON x) AS j".
          out_.push_back('(');
          table_with_joins(*f.table);
          out_.push_back(')');
          table_alias(f.alias);
        }
      },
      factor);
}

// The caller passes the closing word, so one routine serves both cases: a null kind with "EMPTY"
// gives " NULL ON EMPTY". default_value is read for the Default kind only.
void Renderer::json_table_on(const JsonTableOn& on, std::string_view which) {
  switch (on.kind) {
    case JsonTableOnKind::Null:
      out_ += " NULL";
      break;
    case JsonTableOnKind::Error:
      out_ += " ERROR";
      break;
    case JsonTableOnKind::Default:
      out_ += " DEFAULT ";
      literal(on.default_value);
      break;
  }
  out_ += " ON ";
  out_ += which;
}

void Renderer::json_table_columns(const std::vector<JsonTableColumn>& columns) {
  out_ += " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const JsonTableColumn& c = columns[i];
    if (i) out_ += ", ";
    switch (c.kind) {
      case JsonTableColumn::Kind::ForOrdinality:
        ident(c.name);
        out_ += " FOR ORDINALITY";
        break;
      case JsonTableColumn::Kind::Named:
        ident(c.name);
        out_.push_back(' ');
        data_type(c.type);
        out_ += c.exists ? " EXISTS PATH " : " PATH ";
        literal(c.path);
        if (c.on_empty) json_table_on(*c.on_empty, "EMPTY");
        if (c.on_error) json_table_on(*c.on_error, "ERROR");
        break;
      case JsonTableColumn::Kind::Nested:
        out_ += c.nested_path_keyword ? "NESTED PATH " : "NESTED ";
        literal(c.path);
        out_ += " COLUMNS";
        // Nested columns recurse and write their own parenthesised list, so one column can hold a
        // tree of any depth.
        json_table_columns(c.columns);
        break;
    }
  }
  out_.push_back(')');
}

}  // namespace keldorn::sql::parser
