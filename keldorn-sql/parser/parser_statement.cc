// Statements other than CREATE and ALTER: the dispatch on the statement head, the
// data-changing statements, transaction control, SET, EXPLAIN, DROP and TRUNCATE.
#include "keldorn-base/try.h"
#include "keldorn-sql/parser/parser.h"

namespace keldorn::sql::parser {

namespace {

// Statement heads the grammar knows but does not parse; they become UnsupportedStmt.
constexpr std::string_view kUnsupportedHeads[] = {
    "ABORT",    "ANALYZE", "ATTACH",   "CACHE",      "CALL",    "CHECKPOINT", "CLOSE",
    "CLUSTER",  "COMMENT", "COPY",     "DEALLOCATE", "DECLARE", "DETACH",     "DISCARD",
    "DO",       "EXECUTE", "FETCH",    "FLUSH",      "GRANT",   "IMPORT",     "INSTALL",
    "KILL",     "LISTEN",  "LOAD",     "LOCK",       "MERGE",   "MSCK",       "NOTIFY",
    "OPTIMIZE", "PRAGMA",  "PREPARE",  "REFRESH",    "REINDEX", "RESET",      "REVOKE",
    "SHOW",     "UNCACHE", "UNLISTEN", "UPSERT",     "USE",     "VACUUM",
};

// Only an unquoted word can match, since a quoted identifier has its own token kind.
// parse_statement asks this last, so a word with its own branch there is never decided by this
// list.
bool is_unsupported_head(const Token& token) {
  if (token.kind != TokenKind::Word) return false;
  for (std::string_view head : kUnsupportedHeads) {
    if (word_is(token.text, head)) return true;
  }
  return false;
}

}  // namespace

// Picks the parser for one statement by looking at its head. Branches that test with peek_keyword
// leave the head for the callee, which skips it with next(); branches that test with parse_keyword
// have consumed it already. A new branch must match its callee: parse_update starts with next(),
// while parse_commit starts after COMMIT.
Parser::Result<Statement> Parser::parse_statement() {
  // The guard is a named local so that it lives until return and covers nested calls, such as
  // parse_explain coming back here for its inner statement. If enter() fails, the parse ends
  // before a token is read.
  ASSIGN_OR_RETURN(auto guard, enter());
  // Taken before anything is consumed, so that parse_unsupported can go back and include the head
  // word in its text.
  std::size_t start = index_;
  const Token& token = peek();
  // Must come before the word check below, because a query may open with a parenthesis, which is
  // not a word.
  if (token.kind == TokenKind::LParen || peek_keyword("SELECT") || peek_keyword("WITH") ||
      peek_keyword("VALUES") || peek_keyword("TABLE") || peek_keyword("FROM")) {
    ASSIGN_OR_RETURN(auto query, parse_query());
    return Statement{Box<Query>(std::move(query))};
  }
  if (token.kind != TokenKind::Word) return std::unexpected(expected("an SQL statement"));
  if (peek_keyword("INSERT")) return parse_insert();
  // REPLACE INTO is another dialect's INSERT, which the conversion refuses; any other
  // REPLACE statement stays a statement the grammar does not parse.
  if (peek_keyword("REPLACE") &&
      (peek_keyword("INTO", 1) || peek_keyword("LOW_PRIORITY", 1) || peek_keyword("DELAYED", 1))) {
    // The head is left unread because parse_insert looks at it to tell REPLACE from INSERT.
    return parse_insert();
  }
  if (peek_keyword("REPLACE")) return parse_unsupported(start);
  if (peek_keyword("UPDATE")) return parse_update();
  if (peek_keyword("DELETE")) return parse_delete();
  if (peek_keyword("CREATE")) return parse_create();
  if (peek_keyword("ALTER")) return parse_alter();
  if (peek_keyword("DROP")) return parse_drop();
  if (peek_keyword("TRUNCATE")) return parse_truncate();
  if (parse_keyword("BEGIN")) return parse_start_transaction(true);
  // Both words are needed. START followed by something else falls through to the error at the end,
  // as it is not among the unsupported heads either.
  if (peek_keyword("START") && peek_keyword("TRANSACTION", 1)) {
    next();
    next();
    return parse_start_transaction(false);
  }
  // END becomes the same CommitStmt as COMMIT; the word used is not recorded.
  if (parse_keyword("COMMIT") || parse_keyword("END")) return parse_commit();
  if (parse_keyword("ROLLBACK")) return parse_rollback();
  if (parse_keyword("SAVEPOINT")) {
    ASSIGN_OR_RETURN(auto name, parse_identifier());
    return Statement{SavepointStmt{std::move(name)}};
  }
  if (parse_keyword("RELEASE")) {
    // The result is ignored because the word is optional: RELEASE a and RELEASE SAVEPOINT a give
    // the same statement.
    parse_keyword("SAVEPOINT");
    ASSIGN_OR_RETURN(auto name, parse_identifier());
    return Statement{ReleaseSavepointStmt{std::move(name)}};
  }
  if (peek_keyword("SET")) return parse_set();
  if (parse_keyword("EXPLAIN")) return parse_explain(false);
  if (peek_keyword("DESCRIBE") || peek_keyword("DESC")) {
    // The token after the head decides the meaning. DESCRIBE SELECT 1 is an EXPLAIN of a query,
    // while DESCRIBE users is kept as unsupported text.
    const Token& after = peek(1);
    bool statement = after.kind == TokenKind::LParen ||
                     (after.kind == TokenKind::Word &&
                      (word_is(after.text, "SELECT") || word_is(after.text, "WITH") ||
                       word_is(after.text, "INSERT") || word_is(after.text, "UPDATE") ||
                       word_is(after.text, "DELETE") || word_is(after.text, "VALUES")));
    if (statement) {
      // parse_explain expects its head to be consumed, as the EXPLAIN branch has done through
      // parse_keyword.
      next();
      return parse_explain(true);
    }
    return parse_unsupported(start);
  }
  if (is_unsupported_head(token)) return parse_unsupported(start);
  return std::unexpected(expected("an SQL statement"));
}

// Goes back to start and joins the tokens up to the end of the statement with single spaces, so
// the spacing of the source is not kept. The token that ends the statement stays unread: for SHOW
// TABLES; the text is SHOW TABLES and the semicolon is left to the caller. With ends_at_paren, a
// closing parenthesis that was not opened inside the statement ends it too.
Parser::Result<Statement> Parser::parse_unsupported(std::size_t start, bool ends_at_paren) {
  index_ = start;
  std::string sql;
  int depth = 0;
  while (!at_end()) {
    const Token& token = peek();
    // A semicolon inside parentheses is copied as text. If a parenthesis is never closed, depth
    // stays above zero and the text runs to the end of the input.
    if (token.kind == TokenKind::Semicolon && depth == 0) break;
    // Tested before depth is lowered. In f(a)) the first closing parenthesis is seen at depth 1,
    // so it is copied and depth drops to 0; the second is seen at depth 0 and ends the text.
    if (token.kind == TokenKind::RParen && depth == 0 && ends_at_paren) break;
    if (token.kind == TokenKind::LParen) ++depth;
    // A stray closing parenthesis must not push depth below zero, or the semicolon test above
    // would no longer match and the text would swallow the next statement.
    if (token.kind == TokenKind::RParen && depth > 0) --depth;
    if (!sql.empty()) sql.push_back(' ');
    sql += token_to_sql(token);
    next();
  }
  return Statement{UnsupportedStmt{std::move(sql)}};
}

// The caller has consumed RETURNING. At least one item is required, because the loop parses before
// it looks for a comma.
Parser::Result<std::vector<SelectItem>> Parser::parse_returning() {
  std::vector<SelectItem> items;
  do {
    ASSIGN_OR_RETURN(auto item, parse_select_item());
    items.push_back(std::move(item));
  } while (consume(TokenKind::Comma));
  return items;
}

// Reads a = 1 or (a, b) = (1, 2). The value is one expression in both forms, and the number of
// targets is not compared with it.
Parser::Result<Assignment> Parser::parse_assignment() {
  Assignment assignment;
  if (consume(TokenKind::LParen)) {
    // Keeps (a) = 1 apart from a = 1, since both end up with a single target.
    assignment.tuple = true;
    do {
      ASSIGN_OR_RETURN(auto name, parse_object_name());
      assignment.targets.push_back(std::move(name));
    } while (consume(TokenKind::Comma));
    TRY(expect(TokenKind::RParen, ")"));
  } else {
    ASSIGN_OR_RETURN(auto name, parse_object_name());
    assignment.targets.push_back(std::move(name));
  }
  // The targets were read as names and not as expressions, so the equals sign is still unread here
  // and is not taken for a comparison.
  if (!consume_op("=")) return std::unexpected(expected("="));
  ASSIGN_OR_RETURN(auto value, parse_expr());
  assignment.value = std::move(value);
  return assignment;
}

Parser::Result<std::vector<Assignment>> Parser::parse_assignments() {
  std::vector<Assignment> list;
  do {
    ASSIGN_OR_RETURN(auto assignment, parse_assignment());
    list.push_back(std::move(assignment));
  } while (consume(TokenKind::Comma));
  return list;
}

// Starts after ON CONFLICT. The target is optional: when the next token is DO, neither branch runs
// and conflict.target keeps its default.
Parser::Result<OnConflict> Parser::parse_on_conflict() {
  OnConflict conflict;
  // This is a second ON, as in ON CONFLICT ON CONSTRAINT name; the first was consumed by the
  // caller.
  if (parse_keywords({"ON", "CONSTRAINT"})) {
    conflict.target = OnConflict::Target::OnConstraint;
    ASSIGN_OR_RETURN(auto name, parse_object_name());
    conflict.constraint = std::move(name);
  } else if (peek_kind(TokenKind::LParen)) {
    conflict.target = OnConflict::Target::Columns;
    ASSIGN_OR_RETURN(auto columns, parse_parenthesized_idents());
    conflict.columns = std::move(columns);
  }
  TRY(expect_keyword("DO"));
  if (parse_keyword("NOTHING")) return conflict;
  TRY(expect_keyword("UPDATE"));
  TRY(expect_keyword("SET"));
  conflict.do_update = true;
  ASSIGN_OR_RETURN(auto assignments, parse_assignments());
  conflict.assignments = std::move(assignments);
  if (parse_keyword("WHERE")) {
    ASSIGN_OR_RETURN(auto where, parse_expr());
    conflict.selection = ExprBox(std::move(where));
  }
  return conflict;
}

// Consumes OR only together with a policy word it knows. For any other word after OR both tokens
// stay unread, and the caller fails on OR when it expects its next keyword.
std::optional<ConflictPolicy> Parser::parse_conflict_policy() {
  if (!peek_keyword("OR")) return std::nullopt;
  static constexpr std::pair<std::string_view, ConflictPolicy> kPolicies[] = {
      {"REPLACE", ConflictPolicy::Replace},   {"ABORT", ConflictPolicy::Abort},
      {"FAIL", ConflictPolicy::Fail},         {"IGNORE", ConflictPolicy::Ignore},
      {"ROLLBACK", ConflictPolicy::Rollback},
  };
  for (const auto& [word, policy] : kPolicies) {
    if (peek_keyword(word, 1)) {
      next();
      next();
      return policy;
    }
  }
  return std::nullopt;
}

// Reads the clauses in one fixed order, each at most once except PARTITION, which may stand before
// or after the alias and columns. Several clauses are parsed only to get past them and leave just
// a flag in the InsertStmt.
Parser::Result<Statement> Parser::parse_insert() {
  InsertStmt insert;
  // Has to be read before next() moves past the head.
  insert.replace_into = peek_keyword("REPLACE");
  next();  // INSERT or REPLACE
  if (peek_kind(TokenKind::Hint)) insert.optimizer_hint = next().text;
  insert.or_policy = parse_conflict_policy();
  // The tests short-circuit, so at most one of the three words is consumed, and which one it was
  // is not recorded.
  if (parse_keyword("LOW_PRIORITY") || parse_keyword("DELAYED") || parse_keyword("HIGH_PRIORITY")) {
    insert.priority = true;
  }
  // INSERT OR IGNORE sets or_policy, INSERT IGNORE sets ignore. After an OR policy a further
  // IGNORE is not accepted and fails at the INTO check.
  if (!insert.or_policy) insert.ignore = parse_keyword("IGNORE");
  // OVERWRITE stands in place of INTO, so INTO is required only without it.
  if (parse_keyword("OVERWRITE")) {
    insert.overwrite = true;
  } else {
    TRY(expect_keyword("INTO"));
  }
  insert.table_keyword = parse_keyword("TABLE");
  // With a parenthesis right after it, FUNCTION is taken as the name of a table: INSERT INTO
  // function (a) has a column list, not a table function.
  if (peek_keyword("FUNCTION") && !peek_kind(TokenKind::LParen, 1)) {
    next();
    insert.table_function = true;
  }
  ASSIGN_OR_RETURN(auto table, parse_object_name());
  insert.table = std::move(table);
  // consume() has taken the opening parenthesis, so the skip starts inside the arguments. They are
  // not stored.
  if (insert.table_function && consume(TokenKind::LParen)) TRY(skip_to_closing_paren());
  if (peek_keyword("PARTITION") && peek_kind(TokenKind::LParen, 1)) {
    next();
    TRY(skip_parenthesized());
    insert.partition = true;
  }
  if (parse_keyword("AS")) {
    ASSIGN_OR_RETURN(auto alias, parse_identifier());
    insert.alias = std::move(alias);
  }
  // A parenthesis here opens either a column list or the source query. (a, b) is a list; (SELECT
  // 1) is a query, and so is anything that starts with two parentheses, since a list of names
  // cannot. Those are left for parse_query below.
  if (peek_kind(TokenKind::LParen) && !query_starts_here(1) && !peek_kind(TokenKind::LParen, 1)) {
    ASSIGN_OR_RETURN(auto columns, parse_parenthesized_idents());
    insert.columns = std::move(columns);
  }
  if (peek_keyword("PARTITION") && peek_kind(TokenKind::LParen, 1)) {
    next();
    TRY(skip_parenthesized());
    insert.partition = true;
  }
  if (parse_keyword("SETTINGS")) {
    TRY(parse_settings_list());
    insert.settings = true;
  }
  if (parse_keyword("FORMAT")) {
    // The data of a FORMAT clause is not SQL; the statement ends with it, or the
    // parenthesised WITH body that holds the INSERT does.
    insert.format = true;
    skip_to_query_end();
    return Statement{Box<InsertStmt>(std::move(insert))};
  }
  if (parse_keyword("SET")) {
    // Parsed to check the syntax and move past it; only the flag below survives, and source stays
    // empty.
    ASSIGN_OR_RETURN(auto assignments, parse_assignments());
    (void)assignments;
    // DEFAULT VALUES is consumed by the test itself and leaves both source and this flag unset.
    insert.set_assignments = true;
  } else if (!parse_keywords({"DEFAULT", "VALUES"})) {
    ASSIGN_OR_RETURN(auto source, parse_query());
    insert.source = Box<Query>(std::move(source));
  }
  // An alias for the proposed row, as in VALUES (1) AS new(a), is looked for only after a source
  // query. Its names are dropped and only the flag is kept.
  if (insert.source && parse_keyword("AS")) {
    ASSIGN_OR_RETURN(auto alias, parse_identifier());
    (void)alias;
    if (peek_kind(TokenKind::LParen)) {
      ASSIGN_OR_RETURN(auto columns, parse_parenthesized_idents());
      (void)columns;
    }
    insert.proposed_alias = true;
  }
  // The DUPLICATE KEY test can match only if this one leaves ON unread when CONFLICT does not
  // follow it.
  if (parse_keywords({"ON", "CONFLICT"})) {
    ASSIGN_OR_RETURN(auto conflict, parse_on_conflict());
    insert.on_conflict = std::move(conflict);
  } else if (parse_keywords({"ON", "DUPLICATE", "KEY", "UPDATE"})) {
    ASSIGN_OR_RETURN(auto assignments, parse_assignments());
    insert.on_duplicate_key_update = std::move(assignments);
  }
  if (parse_keyword("RETURNING")) {
    ASSIGN_OR_RETURN(auto returning, parse_returning());
    insert.returning = std::move(returning);
  }
  return Statement{Box<InsertStmt>(std::move(insert))};
}

// Joins may stand before SET, and a FROM list after it. The optional clauses are tested once each
// in this order, so one that comes out of turn stays unread.
Parser::Result<Statement> Parser::parse_update() {
  next();  // UPDATE
  UpdateStmt update;
  if (peek_kind(TokenKind::Hint)) update.optimizer_hint = next().text;
  update.or_policy = parse_conflict_policy();
  ASSIGN_OR_RETURN(auto table, parse_table_and_joins());
  update.table = std::move(table);
  TRY(expect_keyword("SET"));
  ASSIGN_OR_RETURN(auto assignments, parse_assignments());
  update.assignments = std::move(assignments);
  if (parse_keyword("FROM")) {
    ASSIGN_OR_RETURN(auto from, parse_from_list());
    update.from = std::move(from);
  }
  if (parse_keyword("WHERE")) {
    ASSIGN_OR_RETURN(auto where, parse_expr());
    update.selection = ExprBox(std::move(where));
  }
  if (parse_keyword("LIMIT")) {
    ASSIGN_OR_RETURN(auto limit, parse_expr());
    update.limit = ExprBox(std::move(limit));
  }
  if (parse_keyword("RETURNING")) {
    ASSIGN_OR_RETURN(auto returning, parse_returning());
    update.returning = std::move(returning);
  }
  return Statement{Box<UpdateStmt>(std::move(update))};
}

// Handles three shapes: DELETE FROM t, DELETE a, b FROM a JOIN b, and DELETE t without FROM. The
// names read first are the targets in the second shape and the tables themselves in the third.
Parser::Result<Statement> Parser::parse_delete() {
  next();  // DELETE
  DeleteStmt del;
  if (peek_kind(TokenKind::Hint)) del.optimizer_hint = next().text;
  if (!parse_keyword("FROM")) {
    std::vector<ObjectName> names;
    do {
      ASSIGN_OR_RETURN(auto name, parse_object_name());
      names.push_back(std::move(name));
    } while (consume(TokenKind::Comma));
    if (parse_keyword("FROM")) {
      del.targets = std::move(names);
    } else {
      // The flag is cleared only here, which also keeps the FROM list below from being parsed.
      // Each name is wrapped as a table without joins, so del.from has the same form in all three
      // shapes.
      del.from_keyword = false;
      for (ObjectName& name : names) {
        TableFactorTable table;
        table.name = std::move(name);
        del.from.push_back(TableWithJoins{TableFactor{std::move(table)}, {}});
      }
    }
  }
  if (del.from_keyword) {
    ASSIGN_OR_RETURN(auto from, parse_from_list());
    del.from = std::move(from);
  }
  if (parse_keyword("USING")) {
    ASSIGN_OR_RETURN(auto using_list, parse_from_list());
    del.using_ = std::move(using_list);
  }
  if (parse_keyword("WHERE")) {
    ASSIGN_OR_RETURN(auto where, parse_expr());
    del.selection = ExprBox(std::move(where));
  }
  if (parse_keywords({"ORDER", "BY"})) {
    ASSIGN_OR_RETURN(auto order, parse_order_by_list());
    del.order_by = std::move(order);
  }
  if (parse_keyword("LIMIT")) {
    ASSIGN_OR_RETURN(auto limit, parse_expr());
    del.limit = ExprBox(std::move(limit));
  }
  if (parse_keyword("RETURNING")) {
    ASSIGN_OR_RETURN(auto returning, parse_returning());
    del.returning = std::move(returning);
  }
  return Statement{std::move(del)};
}

// The head is already consumed. The begin flag is stored and also opens the part that only BEGIN
// allows: a modifier, then an optional TRANSACTION or WORK. For START TRANSACTION that word is
// gone already.
Parser::Result<Statement> Parser::parse_start_transaction(bool begin) {
  StartTransactionStmt start;
  start.begin = begin;
  if (begin) {
    if (parse_keyword("DEFERRED")) {
      start.modifier = TransactionModifier::Deferred;
    } else if (parse_keyword("IMMEDIATE")) {
      start.modifier = TransactionModifier::Immediate;
    } else if (parse_keyword("EXCLUSIVE")) {
      start.modifier = TransactionModifier::Exclusive;
    }
    if (!parse_keyword("TRANSACTION")) parse_keyword("WORK");
  }
  // Collects modes in source order until something else follows. Repeated or conflicting modes are
  // all kept, not merged.
  while (true) {
    if (parse_keywords({"ISOLATION", "LEVEL"})) {
      if (parse_keyword("SERIALIZABLE")) {
        start.modes.push_back(TransactionModeKind::Serializable);
      } else if (parse_keywords({"REPEATABLE", "READ"})) {
        start.modes.push_back(TransactionModeKind::RepeatableRead);
      } else if (parse_keywords({"READ", "COMMITTED"})) {
        start.modes.push_back(TransactionModeKind::ReadCommitted);
      } else if (parse_keywords({"READ", "UNCOMMITTED"})) {
        start.modes.push_back(TransactionModeKind::ReadUncommitted);
      } else {
        return std::unexpected(expected("isolation level"));
      }
    } else if (parse_keywords({"READ", "ONLY"})) {
      start.modes.push_back(TransactionModeKind::ReadOnly);
    } else if (parse_keywords({"READ", "WRITE"})) {
      start.modes.push_back(TransactionModeKind::ReadWrite);
    } else if (parse_keyword("DEFERRABLE")) {
      start.modes.push_back(TransactionModeKind::Deferrable);
    } else if (parse_keywords({"NOT", "DEFERRABLE"})) {
      start.modes.push_back(TransactionModeKind::NotDeferrable);
    } else {
      if (!start.modes.empty() && peek_kind(TokenKind::Comma)) {
        return std::unexpected(expected("transaction mode", peek(1)));
      }
      break;
    }
    // The comma is optional: READ ONLY, DEFERRABLE and READ ONLY DEFERRABLE both give two modes.
    consume(TokenKind::Comma);
  }
  return Statement{std::move(start)};
}

Parser::Result<Statement> Parser::parse_commit() {
  if (!parse_keyword("WORK")) parse_keyword("TRANSACTION");
  CommitStmt commit;
  if (parse_keyword("AND")) {
    // AND CHAIN finds no NO and stores true; AND NO CHAIN consumes NO and stores false.
    commit.chain = !parse_keyword("NO");
    TRY(expect_keyword("CHAIN"));
  }
  return Statement{commit};
}

Parser::Result<Statement> Parser::parse_rollback() {
  if (!parse_keyword("WORK")) parse_keyword("TRANSACTION");
  RollbackStmt rollback;
  // Two rounds let TO SAVEPOINT a and AND CHAIN come in either order, one per round. Once a
  // savepoint is set, a second TO is left unread.
  for (int round = 0; round < 2; ++round) {
    if (parse_keyword("AND")) {
      rollback.chain = !parse_keyword("NO");
      TRY(expect_keyword("CHAIN"));
    } else if (!rollback.savepoint && parse_keyword("TO")) {
      parse_keyword("SAVEPOINT");
      ASSIGN_OR_RETURN(auto name, parse_identifier());
      rollback.savepoint = std::move(name);
    }
  }
  return Statement{std::move(rollback)};
}

// Tries the forms it can model, and for SET name without = or TO goes back to the head and keeps
// the whole statement as text.
Parser::Result<Statement> Parser::parse_set() {
  std::size_t start = index_;
  next();  // SET
  SetModifier modifier = SetModifier::None;
  if (parse_keyword("LOCAL")) {
    modifier = SetModifier::Local;
  } else if (parse_keyword("SESSION")) {
    modifier = SetModifier::Session;
  } else if (parse_keyword("GLOBAL")) {
    modifier = SetModifier::Global;
  }
  // A bare word followed by the end of the value (ON, OFF, DEFAULT, LOCAL) is a name.
  auto parse_value = [&]() -> Result<Expr> {
    const Token& token = peek();
    TokenKind after = peek(1).kind;
    if (token.kind == TokenKind::Word &&
        (after == TokenKind::Comma || after == TokenKind::Semicolon || after == TokenKind::Eof)) {
      // token is still used after this advance, so the reference from peek() has to outlive
      // next().
      next();
      return Expr{Identifier{Ident{token.text, 0}}};
    }
    return parse_expr();
  };
  // Tested before the general form, which would read TIME as the variable name and then find
  // neither = nor TO.
  if (parse_keywords({"TIME", "ZONE"})) {
    ASSIGN_OR_RETURN(auto value, parse_value());
    return Statement{SetTimeZoneStmt{modifier, std::move(value)}};
  }
  if (!peek_kind(TokenKind::Word) && !peek_kind(TokenKind::QuotedIdent)) {
    return std::unexpected(expected("a variable name"));
  }
  ASSIGN_OR_RETURN(auto variable, parse_object_name());
  // The modifier and name read so far are discarded; parse_unsupported reads them again from SET
  // on.
  if (!consume_op("=") && !parse_keyword("TO")) return parse_unsupported(start);
  SetVariableStmt set{modifier, std::move(variable), {}};
  // SET search_path = a, b gives two values, not one list expression.
  do {
    ASSIGN_OR_RETURN(auto value, parse_value());
    set.values.push_back(std::move(value));
  } while (consume(TokenKind::Comma));
  return Statement{std::move(set)};
}

// Options come either as a parenthesised list or as bare keywords, never both. The statement after
// them goes through parse_statement, so it may be unsupported text or another EXPLAIN.
Parser::Result<Statement> Parser::parse_explain(bool describe) {
  ExplainStmt explain;
  explain.describe = describe;
  // EXPLAIN (SELECT 1) has no options: the parenthesis belongs to the query and must stay unread
  // for parse_statement.
  if (peek_kind(TokenKind::LParen) && !query_starts_here(1)) {
    next();
    std::vector<ExplainOption> options;
    do {
      ExplainOption option;
      ASSIGN_OR_RETURN(auto name, parse_identifier());
      option.name = std::move(name);
      // An option directly followed by a comma or the closing parenthesis, such as ANALYZE in
      // (ANALYZE, FORMAT json), has no value.
      if (!peek_kind(TokenKind::Comma) && !peek_kind(TokenKind::RParen)) {
        // A lone word such as json is stored as an identifier without going through parse_expr,
        // which handles longer values.
        if (peek_kind(TokenKind::Word) &&
            (peek_kind(TokenKind::Comma, 1) || peek_kind(TokenKind::RParen, 1))) {
          option.value = ExprBox(Expr{Identifier{Ident{next().text, 0}}});
        } else {
          ASSIGN_OR_RETURN(auto value, parse_expr());
          option.value = ExprBox(std::move(value));
        }
      }
      options.push_back(std::move(option));
    } while (consume(TokenKind::Comma));
    TRY(expect(TokenKind::RParen, ")"));
    explain.options = std::move(options);
  } else {
    explain.analyze = parse_keyword("ANALYZE");
    explain.verbose = parse_keyword("VERBOSE");
    explain.query_plan = parse_keywords({"QUERY", "PLAN"});
    explain.estimate = parse_keyword("ESTIMATE");
    if (parse_keyword("FORMAT")) {
      // Records whether the source had FORMAT = json or FORMAT json.
      explain.format_assignment = consume_op("=");
      ASSIGN_OR_RETURN(auto format, parse_identifier());
      explain.format = std::move(format);
    }
  }
  ASSIGN_OR_RETURN(auto statement, parse_statement());
  explain.statement = Box<Statement>(std::move(statement));
  return Statement{std::move(explain)};
}

Parser::Result<Statement> Parser::parse_truncate() {
  next();  // TRUNCATE
  TruncateStmt truncate;
  truncate.table_keyword = parse_keyword("TABLE");
  truncate.if_exists = parse_keywords({"IF", "EXISTS"});
  truncate.only = parse_keyword("ONLY");
  do {
    ASSIGN_OR_RETURN(auto name, parse_object_name());
    truncate.tables.push_back(std::move(name));
  } while (consume(TokenKind::Comma));
  // Without either phrase restart_identity keeps its default; the same holds for cascade below.
  if (parse_keywords({"RESTART", "IDENTITY"})) {
    truncate.restart_identity = true;
  } else if (parse_keywords({"CONTINUE", "IDENTITY"})) {
    truncate.restart_identity = false;
  }
  if (parse_keyword("CASCADE")) {
    truncate.cascade = true;
  } else if (parse_keyword("RESTRICT")) {
    truncate.cascade = false;
  }
  // PARTITION and ON CLUSTER may come in any order and may repeat. Their operands are parsed or
  // skipped and then dropped, leaving only the flags.
  while (true) {
    if (peek_keyword("PARTITION")) {
      next();
      if (peek_kind(TokenKind::LParen)) {
        TRY(skip_parenthesized());
      } else {
        ASSIGN_OR_RETURN(auto partition, parse_expr());
        (void)partition;
      }
      truncate.partition = true;
    } else if (parse_keywords({"ON", "CLUSTER"})) {
      ASSIGN_OR_RETURN(auto cluster, parse_identifier());
      (void)cluster;
      truncate.on_cluster = true;
    } else {
      break;
    }
  }
  return Statement{std::move(truncate)};
}

Parser::Result<Statement> Parser::parse_drop() {
  std::size_t start = index_;
  next();  // DROP
  // Accepted but not stored in the statement. It does show up in the text when parse_unsupported
  // starts over from DROP.
  parse_keyword("TEMPORARY");
  // Three outcomes: true for CASCADE, false for RESTRICT, and empty when neither was written.
  auto cascade_option = [&]() -> std::optional<bool> {
    if (parse_keyword("CASCADE")) return true;
    if (parse_keyword("RESTRICT")) return false;
    return std::nullopt;
  };
  // Handled apart from the other kinds because a trigger takes a single name and an optional ON
  // table.
  if (parse_keyword("TRIGGER")) {
    DropTriggerStmt drop;
    drop.if_exists = parse_keywords({"IF", "EXISTS"});
    ASSIGN_OR_RETURN(auto name, parse_object_name());
    drop.name = std::move(name);
    if (parse_keyword("ON")) {
      ASSIGN_OR_RETURN(auto table, parse_object_name());
      drop.table = std::move(table);
    }
    drop.cascade = cascade_option();
    return Statement{std::move(drop)};
  }
  DropStmt drop;
  struct Kind {
    std::string_view word;
    ObjectType type;
  };
  static constexpr Kind kKinds[] = {
      {"TABLE", ObjectType::Table},       {"VIEW", ObjectType::View},
      {"INDEX", ObjectType::Index},       {"SCHEMA", ObjectType::Schema},
      {"SEQUENCE", ObjectType::Sequence}, {"TYPE", ObjectType::Type},
      {"DATABASE", ObjectType::Database}, {"ROLE", ObjectType::Role},
      {"USER", ObjectType::User},         {"EXTENSION", ObjectType::Extension},
      {"DOMAIN", ObjectType::Domain},     {"FUNCTION", ObjectType::Function},
  };
  bool found = false;
  // The table below holds single words, so this two-word kind needs its own test.
  if (parse_keywords({"MATERIALIZED", "VIEW"})) {
    drop.object_type = ObjectType::MaterializedView;
    found = true;
  } else {
    for (const Kind& kind : kKinds) {
      if (parse_keyword(kind.word)) {
        drop.object_type = kind.type;
        found = true;
        break;
      }
    }
  }
  // A kind outside the table, as in DROP POLICY p ON t, is kept as text instead of being an error.
  if (!found) return parse_unsupported(start);
  // Read only for an index, and before IF EXISTS; after any other kind the word would be taken as
  // an object name.
  if (drop.object_type == ObjectType::Index) drop.concurrently = parse_keyword("CONCURRENTLY");
  drop.if_exists = parse_keywords({"IF", "EXISTS"});
  do {
    ASSIGN_OR_RETURN(auto name, parse_object_name());
    drop.names.push_back(std::move(name));
  } while (consume(TokenKind::Comma));
  drop.cascade = cascade_option();
  // PURGE is accepted at the end and not recorded.
  parse_keyword("PURGE");
  return Statement{std::move(drop)};
}

}  // namespace keldorn::sql::parser
