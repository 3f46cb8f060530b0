// Rendering of statements.
#include "keldorn-sql/parser/renderer.h"
#include "keldorn-sql/parser/sql_text.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql::parser {

// Writes statements as SQL text. statement visits the variant and picks the stmt overload for its
// type; that overload appends keywords and clauses to the shared buffer out_ in their SQL order,
// using helpers such as assignments, returning and column_def, and query, expr and
// table_with_joins for nested parts. Trigger bodies and EXPLAIN call statement again. Many
// optional yes/no parts have three states, where an empty one writes nothing, so an unstated
// choice stays apart from an explicit one.
std::string render(const Statement& statement) {
  std::string out;
  Renderer(out).statement(statement);
  return out;
}

std::string render(const AlterTableOperation& operation) {
  std::string out;
  Renderer(out).alter_operation(operation);
  return out;
}

void Renderer::statement(const Statement& s) {
  // Statements can hold statements and queries, so the depth follows the input; the visit
  // therefore runs inside with_stack_headroom, as in set_expr.
  platform::with_stack_headroom([&] {
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          // These two are held in a Box and are unwrapped here to reach the overload for the inner
          // type. Box<Query> isn't listed because stmt has an overload that takes the box itself.
          // A new boxed statement needs one of the two treatments.
          if constexpr (std::is_same_v<T, Box<InsertStmt>> || std::is_same_v<T, Box<UpdateStmt>>) {
            stmt(*n);
          } else {
            stmt(n);
          }
        },
        s.node);
  });
}

void Renderer::stmt(const Box<Query>& q) {
  query(*q);
}

// Writes the list without a leading keyword, so that SET, DO UPDATE SET and ON DUPLICATE KEY
// UPDATE can share it. A tuple and a plain target mix freely: "(a, b) = x, c = y".
void Renderer::assignments(const std::vector<Assignment>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Assignment& a = list[i];
    if (i) out_ += ", ";
    // The flag decides on the parentheses, not the number of targets, so a tuple of one keeps its
    // form "(a) = x".
    if (a.tuple) {
      out_.push_back('(');
      for (std::size_t j = 0; j < a.targets.size(); ++j) {
        if (j) out_ += ", ";
        object_name(a.targets[j]);
      }
      out_.push_back(')');
    } else {
      // Only the first target is read here, and front() on an empty vector is undefined, so each
      // assignment needs at least one.
      object_name(a.targets.front());
    }
    out_ += " = ";
    expr(a.value);
  }
}

// The closing clause of INSERT, UPDATE and DELETE. Its items go through select_item, so aliases
// and wildcards come out as they do in a SELECT list.
void Renderer::returning(const std::optional<std::vector<SelectItem>>& items) {
  if (!items) return;
  out_ += " RETURNING ";
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (i) out_ += ", ";
    select_item((*items)[i]);
  }
}

// The text ends in a space and has none in front, as it sits between words that already end in
// one: "INSERT OR IGNORE INTO t".
void Renderer::conflict_policy(const std::optional<ConflictPolicy>& policy) {
  if (!policy) return;
  switch (*policy) {
    case ConflictPolicy::Replace:
      out_ += "OR REPLACE ";
      break;
    case ConflictPolicy::Abort:
      out_ += "OR ABORT ";
      break;
    case ConflictPolicy::Fail:
      out_ += "OR FAIL ";
      break;
    case ConflictPolicy::Ignore:
      out_ += "OR IGNORE ";
      break;
    case ConflictPolicy::Rollback:
      out_ += "OR ROLLBACK ";
      break;
  }
}

// Up to the table name each word ends with a space, as in "INSERT LOW_PRIORITY IGNORE INTO TABLE
// t"; after it each clause starts with one. INTO or OVERWRITE is written in either case, so the
// name never follows the verb directly.
void Renderer::stmt(const InsertStmt& s) {
  out_ += s.replace_into ? "REPLACE " : "INSERT ";
  optimizer_hint(s.optimizer_hint);
  conflict_policy(s.or_policy);
  if (s.priority) out_ += "LOW_PRIORITY ";
  if (s.ignore) out_ += "IGNORE ";
  out_ += s.overwrite ? "OVERWRITE " : "INTO ";
  if (s.table_keyword) out_ += "TABLE ";
  if (s.table_function) out_ += "FUNCTION ";
  object_name(s.table);
  if (s.table_function) out_ += "()";
  if (s.partition) out_ += " PARTITION (p)";
  if (s.alias) {
    out_ += " AS ";
    ident(*s.alias);
  }
  // An empty vector means no column list was given, so no "()" is written for it.
  if (!s.columns.empty()) {
    out_.push_back(' ');
    idents(s.columns);
  }
  if (s.settings) out_ += " SETTINGS s = 0";
  if (s.format) {
    out_ += " FORMAT f";
    // FORMAT ends the statement. Without this return, an insert that has a format but no source
    // would go on to gain DEFAULT VALUES.
    return;
  }
  if (s.set_assignments) out_ += " SET c = 0";
  if (s.source) {
    out_.push_back(' ');
    query(*s.source);
    if (s.proposed_alias) out_ += " AS new";
  } else if (!s.set_assignments) {
    out_ += " DEFAULT VALUES";
  }
  if (s.on_conflict) {
    const OnConflict& c = *s.on_conflict;
    out_ += " ON CONFLICT";
    // Any other target writes nothing here, giving for example "ON CONFLICT DO NOTHING".
    if (c.target == OnConflict::Target::Columns) {
      out_.push_back(' ');
      idents(c.columns);
    } else if (c.target == OnConflict::Target::OnConstraint) {
      out_ += " ON CONSTRAINT ";
      object_name(c.constraint);
    }
    if (c.do_update) {
      out_ += " DO UPDATE SET ";
      assignments(c.assignments);
      // This WHERE belongs to the update action, so it is looked at only under do_update: "DO
      // UPDATE SET a = x WHERE y".
      if (c.selection) {
        out_ += " WHERE ";
        expr(*c.selection);
      }
    } else {
      out_ += " DO NOTHING";
    }
  }
  if (s.on_duplicate_key_update) {
    out_ += " ON DUPLICATE KEY UPDATE ";
    assignments(*s.on_duplicate_key_update);
  }
  returning(s.returning);
}

void Renderer::stmt(const UpdateStmt& s) {
  out_ += "UPDATE ";
  optimizer_hint(s.optimizer_hint);
  conflict_policy(s.or_policy);
  // The target is a table with joins, so joined tables come out before SET: "UPDATE a JOIN b ON x
  // SET c = y". The separate FROM list comes after the assignments.
  table_with_joins(s.table);
  out_ += " SET ";
  assignments(s.assignments);
  if (s.from) {
    out_ += " FROM ";
    for (std::size_t i = 0; i < s.from->size(); ++i) {
      if (i) out_ += ", ";
      table_with_joins((*s.from)[i]);
    }
  }
  if (s.selection) {
    out_ += " WHERE ";
    expr(*s.selection);
  }
  if (s.limit) {
    out_ += " LIMIT ";
    expr(*s.limit);
  }
  returning(s.returning);
}

// Covers several shapes. No targets with from_keyword gives "DELETE FROM t"; targets a and b give
// "DELETE a, b FROM a JOIN b ON x"; without from_keyword the tables follow DELETE directly, as in
// "DELETE t".
void Renderer::stmt(const DeleteStmt& s) {
  out_ += "DELETE ";
  optimizer_hint(s.optimizer_hint);
  for (std::size_t i = 0; i < s.targets.size(); ++i) {
    if (i) out_ += ", ";
    object_name(s.targets[i]);
  }
  // Separates the target list from what follows. With no targets, the space after DELETE or the
  // hint already does that, and a second one would be doubled.
  if (!s.targets.empty()) out_.push_back(' ');
  if (s.from_keyword) out_ += "FROM ";
  for (std::size_t i = 0; i < s.from.size(); ++i) {
    if (i) out_ += ", ";
    table_with_joins(s.from[i]);
  }
  if (s.using_) {
    out_ += " USING ";
    for (std::size_t i = 0; i < s.using_->size(); ++i) {
      if (i) out_ += ", ";
      table_with_joins((*s.using_)[i]);
    }
  }
  if (s.selection) {
    out_ += " WHERE ";
    expr(*s.selection);
  }
  if (!s.order_by.empty()) {
    out_ += " ORDER BY ";
    order_by(s.order_by);
  }
  if (s.limit) {
    out_ += " LIMIT ";
    expr(*s.limit);
  }
  returning(s.returning);
}

namespace {

// Returns string literals, which live as long as the program, so the pointer can be kept. They
// carry no spaces; references writes the words around them.
const char* action_text(ReferentialAction action) {
  switch (action) {
    case ReferentialAction::NoAction:
      return "NO ACTION";
    case ReferentialAction::Restrict:
      return "RESTRICT";
    case ReferentialAction::Cascade:
      return "CASCADE";
    case ReferentialAction::SetNull:
      return "SET NULL";
    case ReferentialAction::SetDefault:
      return "SET DEFAULT";
  }
  return "NO ACTION";
}

}  // namespace

// The two settings are independent, and each brings its leading space. With both true the result
// is " DEFERRABLE INITIALLY DEFERRED".
void Renderer::characteristics(const ConstraintCharacteristics& c) {
  if (c.deferrable) out_ += *c.deferrable ? " DEFERRABLE" : " NOT DEFERRABLE";
  if (c.initially_deferred) {
    out_ += *c.initially_deferred ? " INITIALLY DEFERRED" : " INITIALLY IMMEDIATE";
  }
}

// Shared by the column option and the table's foreign key. It writes the characteristics itself,
// so callers must not write them again.
void Renderer::references(const ForeignKeyRef& ref) {
  out_ += "REFERENCES ";
  object_name(ref.foreign_table);
  if (!ref.referred_columns.empty()) idents(ref.referred_columns);
  if (ref.on_delete) {
    out_ += " ON DELETE ";
    out_ += action_text(*ref.on_delete);
  }
  if (ref.on_update) {
    out_ += " ON UPDATE ";
    out_ += action_text(*ref.on_update);
  }
  characteristics(ref.characteristics);
}

// Writes one option with no space before or after it; column_def adds the space between options. A
// constraint name goes in front of whichever kind follows.
void Renderer::column_option(const ColumnOption& o) {
  if (o.constraint_name) {
    out_ += "CONSTRAINT ";
    ident(*o.constraint_name);
    out_.push_back(' ');
  }
  switch (o.kind) {
    case ColumnOption::Kind::Null:
      out_ += "NULL";
      break;
    case ColumnOption::Kind::NotNull:
      out_ += "NOT NULL";
      break;
    // The braces are needed: later case labels may not jump past the initialised locals e and
    // parens.
    case ColumnOption::Kind::Default: {
      out_ += "DEFAULT ";
      // Inside a column definition COLLATE ends the expression, so a DEFAULT
      // that is a collation needs its own parentheses.
      const Expr& e = *o.expr;
      // Only the outermost node is tested. A collation further inside the expression gets no
      // parentheses from here.
      bool parens = std::holds_alternative<Collate>(e.node);
      if (parens) out_.push_back('(');
      expr(e);
      if (parens) out_.push_back(')');
      break;
    }
    case ColumnOption::Kind::PrimaryKey:
      out_ += "PRIMARY KEY";
      break;
    case ColumnOption::Kind::Unique:
      out_ += "UNIQUE";
      if (o.nulls_distinct) out_ += *o.nulls_distinct ? " NULLS DISTINCT" : " NULLS NOT DISTINCT";
      break;
    case ColumnOption::Kind::References:
      references(o.references);
      break;
    case ColumnOption::Kind::Check:
      out_ += "CHECK (";
      expr(*o.expr);
      out_.push_back(')');
      break;
    case ColumnOption::Kind::Collate:
      out_ += "COLLATE ";
      object_name(o.collation);
      break;
    case ColumnOption::Kind::Generated:
      switch (o.generated_as) {
        case GeneratedAs::Always:
          out_ += "GENERATED ALWAYS AS ";
          break;
        case GeneratedAs::ByDefault:
          out_ += "GENERATED BY DEFAULT AS ";
          break;
        case GeneratedAs::ExpressionOnly:
          out_ += "AS ";
          break;
      }
      // An identity column has no expression, so o.expr is read only in the other branch and must
      // be set there. The results look like "GENERATED ALWAYS AS IDENTITY" and "GENERATED ALWAYS
      // AS (a + b) STORED".
      if (o.identity) {
        out_ += "IDENTITY";
      } else {
        out_.push_back('(');
        expr(*o.expr);
        out_.push_back(')');
        if (o.storage == GeneratedStorage::Stored) out_ += " STORED";
        if (o.storage == GeneratedStorage::Virtual) out_ += " VIRTUAL";
      }
      break;
  }
}

void Renderer::column_def(const ColumnDef& c) {
  ident(c.name);
  out_.push_back(' ');
  data_type(c.type);
  // Options come out in the order of the vector, with no commas, since commas separate whole
  // columns.
  for (const ColumnOption& o : c.options) {
    out_.push_back(' ');
    column_option(o);
  }
}

// Serves CREATE INDEX as well as the PRIMARY KEY and UNIQUE constraints, and writes its own
// parentheses. Each column runs expression, operator class, direction, then null order: "(a DESC
// NULLS LAST, b)".
void Renderer::index_columns(const std::vector<IndexColumn>& columns) {
  out_.push_back('(');
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const IndexColumn& c = columns[i];
    if (i) out_ += ", ";
    expr(c.expr);
    if (c.opclass) {
      out_.push_back(' ');
      object_name(*c.opclass);
    }
    if (c.asc) out_ += *c.asc ? " ASC" : " DESC";
    if (c.nulls_first) out_ += *c.nulls_first ? " NULLS FIRST" : " NULLS LAST";
  }
  out_.push_back(')');
}

void Renderer::table_constraint(const TableConstraint& c) {
  if (c.name) {
    out_ += "CONSTRAINT ";
    ident(*c.name);
    out_.push_back(' ');
  }
  switch (c.kind) {
    case TableConstraint::Kind::PrimaryKey:
      out_ += "PRIMARY KEY ";
      index_columns(c.columns);
      characteristics(c.characteristics);
      break;
    case TableConstraint::Kind::Unique:
      out_ += "UNIQUE ";
      // Here the NULLS words stand before the column list and end in a space. CREATE INDEX puts
      // them after the list with a leading space, so the two texts can't be shared.
      if (c.nulls_distinct) out_ += *c.nulls_distinct ? "NULLS DISTINCT " : "NULLS NOT DISTINCT ";
      index_columns(c.columns);
      characteristics(c.characteristics);
      break;
    case TableConstraint::Kind::ForeignKey:
      out_ += "FOREIGN KEY ";
      idents(c.fk_columns);
      out_.push_back(' ');
      // Brings the characteristics with it, which is why this branch has no such call while the
      // two key branches do.
      references(c.references);
      break;
    case TableConstraint::Kind::Check:
      out_ += "CHECK (";
      expr(*c.check);
      out_.push_back(')');
      break;
  }
}

void Renderer::stmt(const CreateTableStmt& s) {
  out_ += "CREATE ";
  if (s.or_replace) out_ += "OR REPLACE ";
  if (s.temporary) out_ += "TEMPORARY ";
  out_ += "TABLE ";
  if (s.if_not_exists) out_ += "IF NOT EXISTS ";
  object_name(s.name);
  if (!s.columns.empty() || !s.constraints.empty()) {
    out_ += " (";
    // One flag spans both loops, so a comma also joins the last column to the first constraint,
    // while a table with constraints only starts without one.
    bool first = true;
    for (const ColumnDef& c : s.columns) {
      if (!first) out_ += ", ";
      first = false;
      column_def(c);
    }
    for (const TableConstraint& c : s.constraints) {
      if (!first) out_ += ", ";
      first = false;
      table_constraint(c);
    }
    out_.push_back(')');
  } else if (s.strict || s.without_rowid) {
    out_ += " ()";
  }
  if (s.strict) out_ += " STRICT";
  // The options are separated by a comma, needed only when STRICT was written first: " STRICT,
  // WITHOUT ROWID".
  if (s.without_rowid) out_ += s.strict ? ", WITHOUT ROWID" : " WITHOUT ROWID";
  if (s.as_query) {
    out_ += " AS ";
    query(*s.as_query);
  }
}

void Renderer::stmt(const CreateIndexStmt& s) {
  out_ += s.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
  if (s.concurrently) out_ += "CONCURRENTLY ";
  if (s.if_not_exists) out_ += "IF NOT EXISTS ";
  // An unnamed index is allowed; the space belongs to the name, so without one the text reads
  // "CREATE INDEX ON t".
  if (s.name) {
    object_name(*s.name);
    out_.push_back(' ');
  }
  out_ += s.only ? "ON ONLY " : "ON ";
  object_name(s.table);
  if (s.method) {
    out_ += " USING ";
    ident(*s.method);
  }
  out_.push_back(' ');
  index_columns(s.columns);
  if (!s.include.empty()) {
    out_ += " INCLUDE ";
    idents(s.include);
  }
  if (s.nulls_distinct) out_ += *s.nulls_distinct ? " NULLS DISTINCT" : " NULLS NOT DISTINCT";
  if (!s.with.empty()) {
    out_ += " WITH (";
    expr_list(s.with);
    out_.push_back(')');
  }
  if (s.predicate) {
    out_ += " WHERE ";
    expr(*s.predicate);
  }
}

// Writes a single operation without the ALTER TABLE prefix, so it also serves the free render
// overload. The kind decides which fields are read. names[0] is the object acted on and, for
// column and constraint renames, names[1] is the new name; neither index is checked, so the vector
// must be long enough for its kind.
void Renderer::alter_operation(const AlterTableOperation& op) {
  using Kind = AlterTableOperation::Kind;
  // Shared by the two drop kinds. No value writes nothing, which differs from an explicit
  // RESTRICT.
  auto cascade = [&] {
    if (op.cascade) out_ += *op.cascade ? " CASCADE" : " RESTRICT";
  };
  switch (op.kind) {
    case Kind::AddColumn:
      out_ += op.column_keyword ? "ADD COLUMN " : "ADD ";
      if (op.if_not_exists) out_ += "IF NOT EXISTS ";
      column_def(op.column);
      break;
    case Kind::DropColumn:
      out_ += op.column_keyword ? "DROP COLUMN " : "DROP ";
      if (op.if_exists) out_ += "IF EXISTS ";
      // One DROP can carry several columns, and the behaviour word follows the last: "DROP COLUMN
      // a, b CASCADE".
      for (std::size_t i = 0; i < op.names.size(); ++i) {
        if (i) out_ += ", ";
        ident(op.names[i]);
      }
      cascade();
      break;
    case Kind::RenameColumn:
      out_ += op.column_keyword ? "RENAME COLUMN " : "RENAME ";
      ident(op.names[0]);
      out_ += " TO ";
      ident(op.names[1]);
      break;
    case Kind::RenameTable:
      out_ += "RENAME TO ";
      object_name(op.new_table_name);
      break;
    case Kind::RenameConstraint:
      out_ += "RENAME CONSTRAINT ";
      ident(op.names[0]);
      out_ += " TO ";
      ident(op.names[1]);
      break;
    case Kind::EnableTrigger:
      out_ += "ENABLE TRIGGER ";
      ident(op.names[0]);
      break;
    case Kind::DisableTrigger:
      out_ += "DISABLE TRIGGER ";
      ident(op.names[0]);
      break;
    case Kind::AddConstraint:
      out_ += "ADD ";
      table_constraint(op.constraint);
      break;
    case Kind::DropConstraint:
      out_ += "DROP CONSTRAINT ";
      if (op.if_exists) out_ += "IF EXISTS ";
      ident(op.names[0]);
      cascade();
      break;
    // Five kinds share the column prefix, then one of the tests below adds the ending. SET DEFAULT
    // requires op.expr, while TYPE takes it as an optional USING conversion.
    case Kind::AlterColumnSetNotNull:
    case Kind::AlterColumnDropNotNull:
    case Kind::AlterColumnSetDefault:
    case Kind::AlterColumnDropDefault:
    case Kind::AlterColumnType:
      out_ += op.column_keyword ? "ALTER COLUMN " : "ALTER ";
      ident(op.names[0]);
      if (op.kind == Kind::AlterColumnSetNotNull) out_ += " SET NOT NULL";
      if (op.kind == Kind::AlterColumnDropNotNull) out_ += " DROP NOT NULL";
      if (op.kind == Kind::AlterColumnDropDefault) out_ += " DROP DEFAULT";
      if (op.kind == Kind::AlterColumnSetDefault) {
        out_ += " SET DEFAULT ";
        expr(*op.expr);
      }
      if (op.kind == Kind::AlterColumnType) {
        out_ += " TYPE ";
        data_type(op.type);
        if (op.expr) {
          out_ += " USING ";
          expr(*op.expr);
        }
      }
      break;
  }
}

void Renderer::stmt(const AlterTableStmt& s) {
  out_ += "ALTER TABLE ";
  if (s.if_exists) out_ += "IF EXISTS ";
  if (s.only) out_ += "ONLY ";
  object_name(s.name);
  for (std::size_t i = 0; i < s.operations.size(); ++i) {
    // The first operation is set off from the table name by a space and later ones by a comma, so
    // a statement without operations ends at the name.
    out_ += i ? ", " : " ";
    alter_operation(s.operations[i]);
  }
}

void Renderer::stmt(const CreateTriggerStmt& s) {
  out_ += s.or_replace ? "CREATE OR REPLACE TRIGGER " : "CREATE TRIGGER ";
  if (s.if_not_exists) out_ += "IF NOT EXISTS ";
  object_name(s.name);
  switch (s.timing) {
    case TriggerTiming::None:
      break;
    case TriggerTiming::Before:
      out_ += " BEFORE";
      break;
    case TriggerTiming::After:
      out_ += " AFTER";
      break;
    case TriggerTiming::InsteadOf:
      out_ += " INSTEAD OF";
      break;
  }
  for (std::size_t i = 0; i < s.events.size(); ++i) {
    const TriggerEvent& e = s.events[i];
    // The first event follows the timing, or the trigger name when the timing is None, after a
    // space; later ones are joined by OR, as in "BEFORE INSERT OR UPDATE OF a, b". The commas
    // inside an UPDATE's column list therefore can't be taken for event separators.
    out_ += i ? " OR " : " ";
    switch (e.kind) {
      case TriggerEventKind::Insert:
        out_ += "INSERT";
        break;
      case TriggerEventKind::Update:
        out_ += "UPDATE";
        if (!e.columns.empty()) {
          out_ += " OF ";
          for (std::size_t j = 0; j < e.columns.size(); ++j) {
            if (j) out_ += ", ";
            ident(e.columns[j]);
          }
        }
        break;
      case TriggerEventKind::Delete:
        out_ += "DELETE";
        break;
      case TriggerEventKind::Truncate:
        out_ += "TRUNCATE";
        break;
    }
  }
  out_ += " ON ";
  object_name(s.table);
  if (!s.referencing.empty()) {
    out_ += " REFERENCING";
    // Entries follow each other without commas: "REFERENCING NEW TABLE AS n OLD TABLE AS o".
    for (const TriggerReferencing& r : s.referencing) {
      out_ += r.is_new ? " NEW TABLE AS " : " OLD TABLE AS ";
      object_name(r.name);
    }
  }
  if (s.for_each != TriggerFor::None) {
    // The EACH keyword is kept apart from the level, so both "FOR EACH ROW" and "FOR ROW" can be
    // written. A level that is neither None nor Row comes out as STATEMENT.
    out_ += s.each_keyword ? " FOR EACH " : " FOR ";
    out_ += s.for_each == TriggerFor::Row ? "ROW" : "STATEMENT";
  }
  if (s.when) {
    out_ += " WHEN ";
    expr(*s.when);
  }
  // A function call takes precedence over a body. With neither, the text ends after the WHEN
  // condition.
  if (s.execute) {
    out_ += s.execute_procedure ? " EXECUTE PROCEDURE " : " EXECUTE FUNCTION ";
    function(*s.execute);
  } else if (s.body) {
    // Inside BEGIN every statement gets a semicolon, the last one too: "BEGIN a; b; END", with a
    // and b standing for statements. The form without BEGIN writes no separator, so it suits a
    // single statement.
    if (s.begin_end) {
      out_ += " BEGIN";
      for (const Statement& b : *s.body) {
        out_.push_back(' ');
        statement(b);
        out_.push_back(';');
      }
      out_ += " END";
    } else {
      for (const Statement& b : *s.body) {
        out_.push_back(' ');
        statement(b);
      }
    }
  }
}

void Renderer::stmt(const CreateViewStmt& s) {
  out_ += "CREATE ";
  if (s.or_replace) out_ += "OR REPLACE ";
  if (s.temporary) out_ += "TEMPORARY ";
  if (s.materialized) out_ += "MATERIALIZED ";
  out_ += "VIEW ";
  if (s.if_not_exists) out_ += "IF NOT EXISTS ";
  object_name(s.name);
  if (!s.columns.empty()) {
    out_.push_back(' ');
    idents(s.columns);
  }
  out_ += " AS ";
  query(*s.query);
  // Follows the query because it ends the whole CREATE statement; no value leaves the choice
  // unstated.
  if (s.with_data) out_ += *s.with_data ? " WITH DATA" : " WITH NO DATA";
}

void Renderer::stmt(const DropStmt& s) {
  // Indexed by the numeric value of object_type, without a range check. The thirteen entries cover
  // values 0 to 12, and their order must match the enum: value 2 gives "MATERIALIZED VIEW". An
  // enumerator added in the middle needs its text at the same place here, or later types would
  // print the wrong word.
  static constexpr const char* kTypes[] = {
      "TABLE", "VIEW", "MATERIALIZED VIEW", "INDEX",  "SCHEMA",   "SEQUENCE", "TYPE", "DATABASE",
      "ROLE",  "USER", "EXTENSION",         "DOMAIN", "FUNCTION",
  };
  out_ += "DROP ";
  out_ += kTypes[static_cast<int>(s.object_type)];
  if (s.concurrently) out_ += " CONCURRENTLY";
  if (s.if_exists) out_ += " IF EXISTS";
  for (std::size_t i = 0; i < s.names.size(); ++i) {
    // One DROP can name several objects: "DROP INDEX CONCURRENTLY IF EXISTS a, b".
    out_ += i ? ", " : " ";
    object_name(s.names[i]);
  }
  if (s.cascade) out_ += *s.cascade ? " CASCADE" : " RESTRICT";
}

void Renderer::stmt(const DropTriggerStmt& s) {
  out_ += s.if_exists ? "DROP TRIGGER IF EXISTS " : "DROP TRIGGER ";
  object_name(s.name);
  if (s.table) {
    out_ += " ON ";
    object_name(*s.table);
  }
  if (s.cascade) out_ += *s.cascade ? " CASCADE" : " RESTRICT";
}

// Words before the tables end with a space and clauses after them start with one, so any of them
// can be absent.
void Renderer::stmt(const TruncateStmt& s) {
  out_ += "TRUNCATE ";
  if (s.table_keyword) out_ += "TABLE ";
  if (s.if_exists) out_ += "IF EXISTS ";
  if (s.only) out_ += "ONLY ";
  for (std::size_t i = 0; i < s.tables.size(); ++i) {
    if (i) out_ += ", ";
    object_name(s.tables[i]);
  }
  if (s.restart_identity) out_ += *s.restart_identity ? " RESTART IDENTITY" : " CONTINUE IDENTITY";
  if (s.cascade) out_ += *s.cascade ? " CASCADE" : " RESTRICT";
  if (s.partition) out_ += " PARTITION (p)";
  if (s.on_cluster) out_ += " ON CLUSTER c";
}

// The modifier and the modes are written for either opening. Modes are joined by commas, and an
// isolation level counts as one mode: "START TRANSACTION ISOLATION LEVEL SERIALIZABLE, READ ONLY".
void Renderer::stmt(const StartTransactionStmt& s) {
  out_ += s.begin ? "BEGIN" : "START TRANSACTION";
  switch (s.modifier) {
    case TransactionModifier::None:
      break;
    case TransactionModifier::Deferred:
      out_ += " DEFERRED";
      break;
    case TransactionModifier::Immediate:
      out_ += " IMMEDIATE";
      break;
    case TransactionModifier::Exclusive:
      out_ += " EXCLUSIVE";
      break;
  }
  for (std::size_t i = 0; i < s.modes.size(); ++i) {
    out_ += i ? ", " : " ";
    switch (s.modes[i]) {
      case TransactionModeKind::ReadOnly:
        out_ += "READ ONLY";
        break;
      case TransactionModeKind::ReadWrite:
        out_ += "READ WRITE";
        break;
      case TransactionModeKind::ReadUncommitted:
        out_ += "ISOLATION LEVEL READ UNCOMMITTED";
        break;
      case TransactionModeKind::ReadCommitted:
        out_ += "ISOLATION LEVEL READ COMMITTED";
        break;
      case TransactionModeKind::RepeatableRead:
        out_ += "ISOLATION LEVEL REPEATABLE READ";
        break;
      case TransactionModeKind::Serializable:
        out_ += "ISOLATION LEVEL SERIALIZABLE";
        break;
      case TransactionModeKind::Deferrable:
        out_ += "DEFERRABLE";
        break;
      case TransactionModeKind::NotDeferrable:
        out_ += "NOT DEFERRABLE";
        break;
    }
  }
}

void Renderer::stmt(const CommitStmt& s) {
  out_ += s.chain ? "COMMIT AND CHAIN" : "COMMIT";
}

void Renderer::stmt(const RollbackStmt& s) {
  out_ += "ROLLBACK";
  if (s.chain) out_ += " AND CHAIN";
  if (s.savepoint) {
    out_ += " TO SAVEPOINT ";
    ident(*s.savepoint);
  }
}

void Renderer::stmt(const SavepointStmt& s) {
  out_ += "SAVEPOINT ";
  ident(s.name);
}

void Renderer::stmt(const ReleaseSavepointStmt& s) {
  out_ += "RELEASE SAVEPOINT ";
  ident(s.name);
}

namespace {

// The texts carry their trailing space, and None gives an empty string, so both SET forms can
// append the result without a test: "SET LOCAL a = x" or "SET a = x".
const char* modifier_text(SetModifier m) {
  switch (m) {
    case SetModifier::None:
      return "";
    case SetModifier::Local:
      return "LOCAL ";
    case SetModifier::Session:
      return "SESSION ";
    case SetModifier::Global:
      return "GLOBAL ";
  }
  return "";
}

}  // namespace

void Renderer::stmt(const SetTimeZoneStmt& s) {
  out_ += "SET ";
  out_ += modifier_text(s.modifier);
  out_ += "TIME ZONE ";
  expr(s.value);
}

void Renderer::stmt(const SetVariableStmt& s) {
  out_ += "SET ";
  out_ += modifier_text(s.modifier);
  object_name(s.variable);
  out_ += " = ";
  expr_list(s.values);
}

void Renderer::stmt(const ExplainStmt& s) {
  out_ += s.describe ? "DESCRIBE" : "EXPLAIN";
  // A list that is present but empty still writes "()". An option without a value is just its
  // name, so the list can read "(a, b x)".
  if (s.options) {
    out_ += " (";
    for (std::size_t i = 0; i < s.options->size(); ++i) {
      const ExplainOption& o = (*s.options)[i];
      if (i) out_ += ", ";
      ident(o.name);
      if (o.value) {
        out_.push_back(' ');
        expr(*o.value);
      }
    }
    out_.push_back(')');
  }
  if (s.analyze) out_ += " ANALYZE";
  if (s.verbose) out_ += " VERBOSE";
  if (s.query_plan) out_ += " QUERY PLAN";
  if (s.estimate) out_ += " ESTIMATE";
  if (s.format) {
    // Keeps the two spellings apart, with and without the equals sign.
    out_ += s.format_assignment ? " FORMAT = " : " FORMAT ";
    ident(*s.format);
  }
  // The pieces above start with a space and none leaves one at the end, so this single space is
  // enough to set off the explained statement.
  out_.push_back(' ');
  statement(*s.statement);
}

void Renderer::stmt(const UnsupportedStmt& s) {
  // There is no tree to render here, so the stored text goes out unchanged.
  out_ += s.sql;
}

}  // namespace keldorn::sql::parser
