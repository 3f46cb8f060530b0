// CREATE TABLE / INDEX / VIEW / TRIGGER and ALTER TABLE.
#include "keldorn-base/try.h"
#include "keldorn-sql/parser/parser.h"

namespace keldorn::sql::parser {

// Reads the modifiers shared by several object kinds, then hands over to the parser for the kind
// named next.
Parser::Result<Statement> Parser::parse_create() {
  // Saved before CREATE is consumed, so that an unsupported statement is captured from its first
  // word and not from where the dispatch gave up.
  std::size_t start = index_;
  next();  // CREATE
  bool or_replace = parse_keywords({"OR", "REPLACE"});
  bool temporary = parse_keyword("TEMPORARY") || parse_keyword("TEMP");
  if (parse_keyword("TABLE")) return parse_create_table(or_replace, temporary);
  if (parse_keywords({"UNIQUE", "INDEX"})) return parse_create_index(true);
  if (parse_keyword("INDEX")) return parse_create_index(false);
  if (parse_keyword("VIEW")) return parse_create_view(or_replace, false, temporary);
  if (parse_keywords({"MATERIALIZED", "VIEW"})) {
    return parse_create_view(or_replace, true, temporary);
  }
  if (parse_keyword("TRIGGER")) return parse_create_trigger(or_replace);
  return parse_unsupported(start);
}

// Accepts a parenthesised list of columns and constraints, a query after AS, or both, as in CREATE
// TABLE t (a INT) AS SELECT 1.
Parser::Result<Statement> Parser::parse_create_table(bool or_replace, bool temporary) {
  CreateTableStmt table;
  table.or_replace = or_replace;
  table.temporary = temporary;
  table.if_not_exists = parse_keywords({"IF", "NOT", "EXISTS"});
  ASSIGN_OR_RETURN(auto name, parse_object_name());
  table.name = std::move(name);
  if (consume(TokenKind::LParen)) {
    if (!consume(TokenKind::RParen)) {
      do {
        // These bare words open a table constraint, so a column of such a name must be quoted:
        // "check" INT is a column, since peek_keyword does not match quoted identifiers.
        if (peek_keyword("CONSTRAINT") || peek_keyword("PRIMARY") || peek_keyword("UNIQUE") ||
            peek_keyword("FOREIGN") || peek_keyword("CHECK")) {
          ASSIGN_OR_RETURN(auto constraint, parse_table_constraint());
          table.constraints.push_back(std::move(constraint));
        } else {
          ASSIGN_OR_RETURN(auto column, parse_column_def());
          table.columns.push_back(std::move(column));
        }
      } while (consume(TokenKind::Comma));
      TRY(expect(TokenKind::RParen, ")"));
    }
    // Table options are looked for only after the parenthesised list and may be combined in either
    // order, as in STRICT, WITHOUT ROWID.
    do {
      if (parse_keyword("STRICT")) {
        table.strict = true;
      } else if (parse_keywords({"WITHOUT", "ROWID"})) {
        table.without_rowid = true;
      } else {
        break;
      }
    } while (consume(TokenKind::Comma));
  }
  if (parse_keyword("AS")) {
    ASSIGN_OR_RETURN(auto query, parse_query());
    table.as_query = Box<Query>(std::move(query));
  } else if (table.columns.empty() && table.constraints.empty() && !peek_kind(TokenKind::Eof) &&
             !peek_kind(TokenKind::Semicolon) && !table.strict && !table.without_rowid) {
    // Reached when the name is followed by neither a list nor a query but by some other token.
    // CREATE TABLE t foo fails here, whereas a bare CREATE TABLE t passes.
    return std::unexpected(expected("( or AS"));
  }
  return Statement{std::move(table)};
}

Parser::Result<ColumnDef> Parser::parse_column_def() {
  ColumnDef column;
  ASSIGN_OR_RETURN(auto name, parse_identifier());
  column.name = std::move(name);
  // The type is required: in (a, b INT) the comma after a is reported as a missing identifier.
  ASSIGN_OR_RETURN(auto type, parse_data_type());
  column.type = std::move(type);
  while (true) {
    ASSIGN_OR_RETURN(auto option, parse_column_option());
    // An empty result means that no option starts here, and the comma or closing parenthesis is
    // left to the caller. Options keep their source order, and repeated ones are all stored.
    if (!option) break;
    column.options.push_back(std::move(*option));
  }
  return column;
}

// Returns an empty optional, with nothing consumed, when the current token starts no option. The
// chain can test multi-word options one by one because a partial match consumes nothing.
Parser::Result<std::optional<ColumnOption>> Parser::parse_column_option() {
  ColumnOption option;
  if (parse_keyword("CONSTRAINT")) {
    ASSIGN_OR_RETURN(auto name, parse_identifier());
    option.constraint_name = std::move(name);
  }
  if (parse_keywords({"NOT", "NULL"})) {
    option.kind = ColumnOption::Kind::NotNull;
  } else if (parse_keyword("NULL")) {
    option.kind = ColumnOption::Kind::Null;
  } else if (parse_keyword("DEFAULT")) {
    option.kind = ColumnOption::Kind::Default;
    // The next column option ends the expression: DEFAULT 5 ! PRIMARY KEY.
    static constexpr std::string_view kOptionWords[] = {
        "CHECK", "CONSTRAINT", "GENERATED", "NULL", "PRIMARY", "REFERENCES", "UNIQUE"};
    // The guard restores the previous ending words when this branch is left, on an error too. It
    // keeps only a span of the array, which is static and so outlives it.
    EndingWords options(*this, kOptionWords);
    bool saved = in_column_definition_;
    in_column_definition_ = true;
    // Not read through ASSIGN_OR_RETURN, because an early return would leave the flag set for
    // whatever is parsed next. The flag is restored first and the error is examined after.
    auto value = parse_expr();
    in_column_definition_ = saved;
    if (!value) return std::unexpected(std::move(value.error()));
    option.expr = ExprBox(std::move(*value));
  } else if (parse_keywords({"PRIMARY", "KEY"})) {
    option.kind = ColumnOption::Kind::PrimaryKey;
  } else if (parse_keyword("UNIQUE")) {
    option.kind = ColumnOption::Kind::Unique;
    ASSIGN_OR_RETURN(auto nulls, parse_nulls_distinct());
    option.nulls_distinct = nulls;
  } else if (parse_keyword("REFERENCES")) {
    option.kind = ColumnOption::Kind::References;
    ASSIGN_OR_RETURN(auto references, parse_references());
    option.references = std::move(references);
  } else if (parse_keyword("CHECK")) {
    option.kind = ColumnOption::Kind::Check;
    TRY(expect(TokenKind::LParen, "("));
    ASSIGN_OR_RETURN(auto check, parse_expr());
    option.expr = ExprBox(std::move(check));
    TRY(expect(TokenKind::RParen, ")"));
  } else if (parse_keyword("COLLATE")) {
    option.kind = ColumnOption::Kind::Collate;
    ASSIGN_OR_RETURN(auto collation, parse_object_name());
    option.collation = std::move(collation);
  } else if (peek_keyword("GENERATED") || (peek_keyword("AS") && peek_kind(TokenKind::LParen, 1))) {
    option.kind = ColumnOption::Kind::Generated;
    // Two forms meet here with nothing consumed yet: the GENERATED form and the short AS (b * 2).
    // The short one was recognised with its parenthesis, so IDENTITY below can only follow
    // GENERATED.
    if (parse_keyword("GENERATED")) {
      if (parse_keyword("ALWAYS")) {
        option.generated_as = GeneratedAs::Always;
      } else {
        // After GENERATED one of ALWAYS and BY DEFAULT must be written; GENERATED AS fails here
        // asking for BY.
        TRY(expect_keyword("BY"));
        TRY(expect_keyword("DEFAULT"));
        option.generated_as = GeneratedAs::ByDefault;
      }
    } else {
      option.generated_as = GeneratedAs::ExpressionOnly;
    }
    TRY(expect_keyword("AS"));
    if (parse_keyword("IDENTITY")) {
      option.identity = true;
      if (consume(TokenKind::LParen)) {
        // Sequence options are not kept; they only decorate the refused identity form.
        int depth = 1;
        // Skips to the matching parenthesis: for (START WITH 1) the depth falls to 0 at the
        // closing one, and next() steps past it. The at_end test is needed because next() does not
        // move beyond Eof and the loop would not finish.
        while (depth > 0 && !at_end()) {
          if (peek_kind(TokenKind::LParen)) ++depth;
          if (peek_kind(TokenKind::RParen)) --depth;
          next();
        }
      }
    } else {
      TRY(expect(TokenKind::LParen, "("));
      ASSIGN_OR_RETURN(auto generated, parse_expr());
      option.expr = ExprBox(std::move(generated));
      TRY(expect(TokenKind::RParen, ")"));
      // Without either word, storage keeps its default, so an unstated choice is not recorded as a
      // written one.
      if (parse_keyword("STORED")) {
        option.storage = GeneratedStorage::Stored;
      } else if (parse_keyword("VIRTUAL")) {
        option.storage = GeneratedStorage::Virtual;
      }
    }
  } else {
    // The constraint name has been consumed by now, so reporting no option would silently lose it;
    // hence an error.
    if (option.constraint_name) return std::unexpected(expected("a constraint after CONSTRAINT"));
    return std::optional<ColumnOption>();
  }
  return std::optional<ColumnOption>(std::move(option));
}

// Three outcomes: true for NULLS DISTINCT, false for NULLS NOT DISTINCT, and an empty optional
// when neither is written, in which case nothing is consumed.
Parser::Result<std::optional<bool>> Parser::parse_nulls_distinct() {
  if (parse_keywords({"NULLS", "DISTINCT"})) return std::optional<bool>(true);
  if (parse_keywords({"NULLS", "NOT", "DISTINCT"})) return std::optional<bool>(false);
  return std::optional<bool>();
}

Parser::Result<ReferentialAction> Parser::parse_referential_action() {
  if (parse_keyword("RESTRICT")) return ReferentialAction::Restrict;
  if (parse_keyword("CASCADE")) return ReferentialAction::Cascade;
  // SET NULL and SET DEFAULT share their first word; a failed try for the first leaves SET in
  // place for the second.
  if (parse_keywords({"SET", "NULL"})) return ReferentialAction::SetNull;
  if (parse_keywords({"SET", "DEFAULT"})) return ReferentialAction::SetDefault;
  if (parse_keywords({"NO", "ACTION"})) return ReferentialAction::NoAction;
  return std::unexpected(expected("a referential action"));
}

// Reads the words in any order until none fits. A repeated setting overwrites the earlier one, so
// DEFERRABLE NOT DEFERRABLE ends as false, and settings not mentioned stay as they were in out.
void Parser::parse_characteristics(ConstraintCharacteristics& out) {
  while (true) {
    if (parse_keyword("DEFERRABLE")) {
      out.deferrable = true;
    } else if (parse_keywords({"NOT", "DEFERRABLE"})) {
      out.deferrable = false;
    } else if (parse_keywords({"INITIALLY", "DEFERRED"})) {
      out.initially_deferred = true;
    } else if (parse_keywords({"INITIALLY", "IMMEDIATE"})) {
      out.initially_deferred = false;
    } else {
      return;
    }
  }
}

// Shared by the column option and the FOREIGN KEY constraint; both have consumed REFERENCES before
// the call.
Parser::Result<ForeignKeyRef> Parser::parse_references() {
  ForeignKeyRef ref;
  ASSIGN_OR_RETURN(auto table, parse_object_name());
  ref.foreign_table = std::move(table);
  // Without a list referred_columns stays empty, which is how REFERENCES p differs from REFERENCES
  // p (id).
  if (peek_kind(TokenKind::LParen)) {
    ASSIGN_OR_RETURN(auto columns, parse_parenthesized_idents());
    ref.referred_columns = std::move(columns);
  }
  // The two actions may come in either order, and a repeated one replaces the earlier.
  // Characteristics are read only after them.
  while (true) {
    if (parse_keywords({"ON", "DELETE"})) {
      ASSIGN_OR_RETURN(auto action, parse_referential_action());
      ref.on_delete = action;
    } else if (parse_keywords({"ON", "UPDATE"})) {
      ASSIGN_OR_RETURN(auto action, parse_referential_action());
      ref.on_update = action;
    } else {
      break;
    }
  }
  parse_characteristics(ref.characteristics);
  return ref;
}

// Reads one entry in a fixed order. For name text_pattern_ops DESC NULLS LAST the result is the
// expression name, the opclass text_pattern_ops, asc false and nulls_first false.
Parser::Result<IndexColumn> Parser::parse_index_column() {
  ASSIGN_OR_RETURN(auto expr, parse_expr());
  IndexColumn column{std::move(expr), std::nullopt, std::nullopt, std::nullopt};
  // A name directly after the expression is an opclass unless it is one of the three ordering
  // words. A quoted "desc" therefore counts as an opclass.
  if ((peek_kind(TokenKind::Word) || peek_kind(TokenKind::QuotedIdent)) && !peek_keyword("ASC") &&
      !peek_keyword("DESC") && !peek_keyword("NULLS")) {
    ASSIGN_OR_RETURN(auto opclass, parse_object_name());
    column.opclass = std::move(opclass);
  }
  // With no direction written asc stays empty, so an explicit ASC can be told from the default;
  // nulls_first works the same way.
  if (parse_keyword("ASC")) {
    column.asc = true;
  } else if (parse_keyword("DESC")) {
    column.asc = false;
  }
  if (parse_keywords({"NULLS", "FIRST"})) {
    column.nulls_first = true;
  } else if (parse_keywords({"NULLS", "LAST"})) {
    column.nulls_first = false;
  }
  return column;
}

Parser::Result<std::vector<IndexColumn>> Parser::parse_index_columns() {
  TRY(expect(TokenKind::LParen, "("));
  std::vector<IndexColumn> columns;
  // An empty list is accepted here, and the callers do not check for it either.
  if (consume(TokenKind::RParen)) return columns;
  do {
    ASSIGN_OR_RETURN(auto column, parse_index_column());
    columns.push_back(std::move(column));
  } while (consume(TokenKind::Comma));
  TRY(expect(TokenKind::RParen, ")"));
  return columns;
}

// Used by CREATE TABLE and by ALTER TABLE ADD. Both decide on the first word alone, so something
// like PRIMARY without KEY gets as far as the error at the end.
Parser::Result<TableConstraint> Parser::parse_table_constraint() {
  TableConstraint constraint;
  if (parse_keyword("CONSTRAINT")) {
    ASSIGN_OR_RETURN(auto name, parse_identifier());
    constraint.name = std::move(name);
  }
  if (parse_keywords({"PRIMARY", "KEY"})) {
    constraint.kind = TableConstraint::Kind::PrimaryKey;
    // Key columns are read as index columns, so they may be expressions and carry a direction, as
    // in PRIMARY KEY (a DESC).
    ASSIGN_OR_RETURN(auto columns, parse_index_columns());
    constraint.columns = std::move(columns);
    parse_characteristics(constraint.characteristics);
  } else if (parse_keyword("UNIQUE")) {
    constraint.kind = TableConstraint::Kind::Unique;
    // The NULLS clause stands before the column list here, as in UNIQUE NULLS NOT DISTINCT (a);
    // CREATE INDEX reads it after the list.
    ASSIGN_OR_RETURN(auto nulls, parse_nulls_distinct());
    constraint.nulls_distinct = nulls;
    ASSIGN_OR_RETURN(auto columns, parse_index_columns());
    constraint.columns = std::move(columns);
    parse_characteristics(constraint.characteristics);
  } else if (parse_keywords({"FOREIGN", "KEY"})) {
    constraint.kind = TableConstraint::Kind::ForeignKey;
    ASSIGN_OR_RETURN(auto columns, parse_parenthesized_idents());
    constraint.fk_columns = std::move(columns);
    TRY(expect_keyword("REFERENCES"));
    // The number of referred columns is not compared with fk_columns at this point.
    ASSIGN_OR_RETURN(auto references, parse_references());
    constraint.references = std::move(references);
  } else if (parse_keyword("CHECK")) {
    constraint.kind = TableConstraint::Kind::Check;
    TRY(expect(TokenKind::LParen, "("));
    ASSIGN_OR_RETURN(auto check, parse_expr());
    constraint.check = ExprBox(std::move(check));
    TRY(expect(TokenKind::RParen, ")"));
  } else {
    return std::unexpected(expected("PRIMARY KEY, UNIQUE, FOREIGN KEY or CHECK"));
  }
  return constraint;
}

// The clauses after the columns are tried once each in a fixed order: INCLUDE, NULLS, WITH, WHERE.
// One written out of order stays unread and surfaces as an error in the caller.
Parser::Result<Statement> Parser::parse_create_index(bool unique) {
  CreateIndexStmt index;
  index.unique = unique;
  index.concurrently = parse_keyword("CONCURRENTLY");
  index.if_not_exists = parse_keywords({"IF", "NOT", "EXISTS"});
  // The index name is optional. In CREATE INDEX ON t (a) the word ON shows that it was left out,
  // and name stays unset.
  if (!peek_keyword("ON")) {
    ASSIGN_OR_RETURN(auto name, parse_object_name());
    index.name = std::move(name);
  }
  TRY(expect_keyword("ON"));
  index.only = parse_keyword("ONLY");
  ASSIGN_OR_RETURN(auto table, parse_object_name());
  index.table = std::move(table);
  if (parse_keyword("USING")) {
    ASSIGN_OR_RETURN(auto method, parse_identifier());
    index.method = std::move(method);
  }
  ASSIGN_OR_RETURN(auto columns, parse_index_columns());
  index.columns = std::move(columns);
  if (parse_keyword("INCLUDE")) {
    ASSIGN_OR_RETURN(auto include, parse_parenthesized_idents());
    index.include = std::move(include);
  }
  ASSIGN_OR_RETURN(auto nulls, parse_nulls_distinct());
  index.nulls_distinct = nulls;
  if (parse_keyword("WITH")) {
    TRY(expect(TokenKind::LParen, "("));
    // Parameters are read as ordinary expressions, so fillfactor = 70 arrives as a comparison and
    // not as a name with a value.
    ASSIGN_OR_RETURN(auto with, parse_expr_list());
    index.with = std::move(with);
    TRY(expect(TokenKind::RParen, ")"));
  }
  if (parse_keyword("WHERE")) {
    ASSIGN_OR_RETURN(auto predicate, parse_expr());
    index.predicate = ExprBox(std::move(predicate));
  }
  return Statement{std::move(index)};
}

Parser::Result<Statement> Parser::parse_create_view(bool or_replace, bool materialized,
                                                    bool temporary) {
  CreateViewStmt view;
  view.or_replace = or_replace;
  view.materialized = materialized;
  view.temporary = temporary;
  view.if_not_exists = parse_keywords({"IF", "NOT", "EXISTS"});
  ASSIGN_OR_RETURN(auto name, parse_object_name());
  view.name = std::move(name);
  if (peek_kind(TokenKind::LParen)) {
    ASSIGN_OR_RETURN(auto columns, parse_parenthesized_idents());
    view.columns = std::move(columns);
  }
  TRY(expect_keyword("AS"));
  ASSIGN_OR_RETURN(auto query, parse_query());
  view.query = Box<Query>(std::move(query));
  // The data clause belongs to materialized views only; for a plain view it is not consumed here.
  // When it is absent, with_data keeps its default.
  if (materialized) {
    if (parse_keywords({"WITH", "DATA"})) {
      view.with_data = true;
    } else if (parse_keywords({"WITH", "NO", "DATA"})) {
      view.with_data = false;
    }
  }
  return Statement{std::move(view)};
}

// Reads the common head first and then one of three endings: an EXECUTE call, a BEGIN ... END
// block or a single statement.
Parser::Result<Statement> Parser::parse_create_trigger(bool or_replace) {
  CreateTriggerStmt trigger;
  trigger.or_replace = or_replace;
  trigger.if_not_exists = parse_keywords({"IF", "NOT", "EXISTS"});
  ASSIGN_OR_RETURN(auto name, parse_object_name());
  trigger.name = std::move(name);
  if (parse_keyword("BEFORE")) {
    trigger.timing = TriggerTiming::Before;
  } else if (parse_keyword("AFTER")) {
    trigger.timing = TriggerTiming::After;
  } else if (parse_keywords({"INSTEAD", "OF"})) {
    trigger.timing = TriggerTiming::InsteadOf;
  }
  // Events are joined by OR. UPDATE OF a, b OR INSERT gives an update event with the columns a and
  // b, then an insert event. If ON follows at once, the list stays empty.
  if (!peek_keyword("ON")) {
    do {
      TriggerEvent event;
      if (parse_keyword("INSERT")) {
        event.kind = TriggerEventKind::Insert;
      } else if (parse_keyword("UPDATE")) {
        event.kind = TriggerEventKind::Update;
        if (parse_keyword("OF")) {
          do {
            ASSIGN_OR_RETURN(auto column, parse_identifier());
            event.columns.push_back(std::move(column));
          } while (consume(TokenKind::Comma));
        }
      } else if (parse_keyword("DELETE")) {
        event.kind = TriggerEventKind::Delete;
      } else if (parse_keyword("TRUNCATE")) {
        event.kind = TriggerEventKind::Truncate;
      } else {
        return std::unexpected(expected("INSERT, UPDATE, DELETE or TRUNCATE"));
      }
      trigger.events.push_back(std::move(event));
    } while (parse_keyword("OR"));
  }
  TRY(expect_keyword("ON"));
  ASSIGN_OR_RETURN(auto table, parse_object_name());
  trigger.table = std::move(table);
  if (parse_keyword("REFERENCING")) {
    while (peek_keyword("NEW") || peek_keyword("OLD")) {
      TriggerReferencing ref;
      // Must be read before next(), which consumes the word that tells NEW from OLD.
      ref.is_new = peek_keyword("NEW");
      next();
      TRY(expect_keyword("TABLE"));
      // AS is optional, so the result is ignored.
      parse_keyword("AS");
      ASSIGN_OR_RETURN(auto alias, parse_object_name());
      ref.name = std::move(alias);
      trigger.referencing.push_back(std::move(ref));
    }
    // REFERENCING alone is refused; the loop above would otherwise accept it with no entry.
    if (trigger.referencing.empty()) return std::unexpected(expected("NEW TABLE or OLD TABLE"));
  }
  if (parse_keyword("FOR")) {
    // FOR ROW and FOR EACH ROW mean the same to this parser; each_keyword only remembers which
    // spelling was used.
    trigger.each_keyword = parse_keyword("EACH");
    if (parse_keyword("ROW")) {
      trigger.for_each = TriggerFor::Row;
    } else {
      TRY(expect_keyword("STATEMENT"));
      trigger.for_each = TriggerFor::Statement;
    }
  }
  if (parse_keyword("WHEN")) {
    ASSIGN_OR_RETURN(auto when, parse_expr());
    trigger.when = ExprBox(std::move(when));
  }
  if (parse_keyword("EXECUTE")) {
    if (parse_keyword("PROCEDURE")) {
      trigger.execute_procedure = true;
    } else {
      TRY(expect_keyword("FUNCTION"));
    }
    ASSIGN_OR_RETURN(auto fname, parse_object_name());
    // The parenthesis is checked here and left for parse_function, so that a bare function name is
    // refused.
    if (!peek_kind(TokenKind::LParen)) return std::unexpected(expected("("));
    ASSIGN_OR_RETURN(auto call, parse_function(std::move(fname)));
    // std::get throws when another alternative is held, so this depends on parse_function
    // returning a Box<Function> node for a trigger's call.
    trigger.execute = std::move(std::get<Box<Function>>(call.node));
    return Statement{std::move(trigger)};
  }
  std::vector<Statement> body;
  if (parse_keyword("BEGIN")) {
    trigger.begin_end = true;
    // Has its own loop instead of calling parse_statements, which would read to the end of the
    // text and drop tokens while the enclosing statement is still being parsed.
    while (true) {
      while (consume(TokenKind::Semicolon)) {
      }
      // Tested before parse_statement, so a body statement cannot begin with END; the word closes
      // the block.
      if (parse_keyword("END")) break;
      if (at_end()) return std::unexpected(expected("END"));
      ASSIGN_OR_RETURN(auto statement, parse_statement());
      body.push_back(std::move(statement));
      // The separator is only peeked at, as the top of the loop consumes it. The last statement
      // may omit it: BEGIN DELETE FROM a END is accepted.
      if (!peek_kind(TokenKind::Semicolon) && !peek_keyword("END")) {
        return std::unexpected(expected("; or END"));
      }
    }
    trigger.body = std::move(body);
  } else if (!at_end() && !peek_kind(TokenKind::Semicolon)) {
    // Without BEGIN the body is one statement, and begin_end is not set. Its semicolon stays
    // unread and ends the whole CREATE TRIGGER.
    ASSIGN_OR_RETURN(auto statement, parse_statement());
    body.push_back(std::move(statement));
    trigger.body = std::move(body);
  }
  return Statement{std::move(trigger)};
}

// Only ALTER TABLE is parsed in detail; any other ALTER is passed on with its start position, so
// that its text is kept from the first word.
Parser::Result<Statement> Parser::parse_alter() {
  std::size_t start = index_;
  next();  // ALTER
  if (!parse_keyword("TABLE")) return parse_unsupported(start);
  AlterTableStmt alter;
  alter.if_exists = parse_keywords({"IF", "EXISTS"});
  alter.only = parse_keyword("ONLY");
  ASSIGN_OR_RETURN(auto name, parse_object_name());
  alter.name = std::move(name);
  // Each comma starts another operation. parse_alter_table_operation must therefore leave a comma
  // alone unless it belongs to its own list, as in DROP COLUMN a, b.
  do {
    ASSIGN_OR_RETURN(auto op, parse_alter_table_operation());
    alter.operations.push_back(std::move(op));
  } while (consume(TokenKind::Comma));
  return Statement{std::move(alter)};
}

namespace {

// Tells whether the word after a comma starts a new operation or is one more column to drop.
// Quoted names are never heads, so a column called "add" can still be listed.
bool is_alter_operation_head(const Token& token) {
  if (token.kind != TokenKind::Word) return false;
  for (std::string_view head : {"ADD", "DROP", "RENAME", "ALTER", "ENABLE", "DISABLE"}) {
    if (word_is(token.text, head)) return true;
  }
  return false;
}

}  // namespace

Parser::Result<AlterTableOperation> Parser::parse_alter_table_operation() {
  using Kind = AlterTableOperation::Kind;
  AlterTableOperation op;
  // With neither word cascade is left untouched, which keeps an unstated choice apart from an
  // explicit RESTRICT.
  auto cascade_option = [&] {
    if (parse_keyword("CASCADE")) {
      op.cascade = true;
    } else if (parse_keyword("RESTRICT")) {
      op.cascade = false;
    }
  };
  if (parse_keyword("ADD")) {
    // The test sees the word right after ADD, so ADD check ... is read as a constraint while ADD
    // COLUMN check INT defines a column named check.
    if (peek_keyword("CONSTRAINT") || peek_keyword("PRIMARY") || peek_keyword("UNIQUE") ||
        peek_keyword("FOREIGN") || peek_keyword("CHECK")) {
      op.kind = Kind::AddConstraint;
      ASSIGN_OR_RETURN(auto constraint, parse_table_constraint());
      op.constraint = std::move(constraint);
      return op;
    }
    op.kind = Kind::AddColumn;
    op.column_keyword = parse_keyword("COLUMN");
    op.if_not_exists = parse_keywords({"IF", "NOT", "EXISTS"});
    ASSIGN_OR_RETURN(auto column, parse_column_def());
    op.column = std::move(column);
    return op;
  }
  if (parse_keyword("DROP")) {
    if (parse_keyword("CONSTRAINT")) {
      op.kind = Kind::DropConstraint;
      op.if_exists = parse_keywords({"IF", "EXISTS"});
      ASSIGN_OR_RETURN(auto name, parse_identifier());
      op.names.push_back(std::move(name));
      cascade_option();
      return op;
    }
    op.kind = Kind::DropColumn;
    op.column_keyword = parse_keyword("COLUMN");
    op.if_exists = parse_keywords({"IF", "EXISTS"});
    ASSIGN_OR_RETURN(auto name, parse_identifier());
    op.names.push_back(std::move(name));
    // Collects further names into the same operation. DROP COLUMN a, b gives one operation with
    // two names; in DROP COLUMN a, ADD b INT the comma before ADD is left for parse_alter.
    while (peek_kind(TokenKind::Comma) &&
           (peek_kind(TokenKind::Word, 1) || peek_kind(TokenKind::QuotedIdent, 1)) &&
           !is_alter_operation_head(peek(1))) {
      next();
      ASSIGN_OR_RETURN(auto more, parse_identifier());
      op.names.push_back(std::move(more));
    }
    // Read once after the last name, so a CASCADE applies to all the columns of this operation.
    cascade_option();
    return op;
  }
  if (parse_keyword("RENAME")) {
    // TO directly after RENAME renames the table itself; otherwise a constraint or column name
    // comes first and TO follows it.
    if (parse_keyword("TO")) {
      op.kind = Kind::RenameTable;
      ASSIGN_OR_RETURN(auto name, parse_object_name());
      op.new_table_name = std::move(name);
      return op;
    }
    if (parse_keyword("CONSTRAINT")) {
      op.kind = Kind::RenameConstraint;
    } else {
      op.kind = Kind::RenameColumn;
      op.column_keyword = parse_keyword("COLUMN");
    }
    ASSIGN_OR_RETURN(auto old_name, parse_identifier());
    TRY(expect_keyword("TO"));
    ASSIGN_OR_RETURN(auto new_name, parse_identifier());
    // The order is part of the result: names[0] is the old name and names[1] the new one, for
    // columns and constraints alike.
    op.names.push_back(std::move(old_name));
    op.names.push_back(std::move(new_name));
    return op;
  }
  if (parse_keyword("ENABLE") || peek_keyword("DISABLE")) {
    // The condition above consumed ENABLE but only peeked at DISABLE, so this call both consumes
    // DISABLE and tells the two apart.
    bool enable = !parse_keyword("DISABLE");
    TRY(expect_keyword("TRIGGER"));
    op.kind = enable ? Kind::EnableTrigger : Kind::DisableTrigger;
    ASSIGN_OR_RETURN(auto name, parse_identifier());
    op.names.push_back(std::move(name));
    return op;
  }
  if (parse_keyword("ALTER")) {
    op.column_keyword = parse_keyword("COLUMN");
    ASSIGN_OR_RETURN(auto column, parse_identifier());
    op.names.push_back(std::move(column));
    if (parse_keywords({"SET", "NOT", "NULL"})) {
      op.kind = Kind::AlterColumnSetNotNull;
    } else if (parse_keywords({"DROP", "NOT", "NULL"})) {
      op.kind = Kind::AlterColumnDropNotNull;
    } else if (parse_keywords({"SET", "DEFAULT"})) {
      op.kind = Kind::AlterColumnSetDefault;
      // Parsed in the normal context, without the column-definition flag and ending words that a
      // DEFAULT inside a column definition sets.
      ASSIGN_OR_RETURN(auto value, parse_expr());
      op.expr = ExprBox(std::move(value));
    } else if (parse_keywords({"DROP", "DEFAULT"})) {
      op.kind = Kind::AlterColumnDropDefault;
    } else {
      // SET DATA is an optional prefix, so the result is ignored: TYPE INT and SET DATA TYPE INT
      // read alike. The other SET forms were tried before this.
      parse_keywords({"SET", "DATA"});
      TRY(expect_keyword("TYPE"));
      op.kind = Kind::AlterColumnType;
      ASSIGN_OR_RETURN(auto type, parse_data_type());
      op.type = std::move(type);
      if (parse_keyword("USING")) {
        ASSIGN_OR_RETURN(auto value, parse_expr());
        // Shares op.expr with SET DEFAULT, so a reader must look at kind to know whether it holds
        // a default or a conversion.
        op.expr = ExprBox(std::move(value));
      }
    }
    return op;
  }
  return std::unexpected(expected("ADD, DROP, RENAME, ALTER, ENABLE or DISABLE"));
}

}  // namespace keldorn::sql::parser
