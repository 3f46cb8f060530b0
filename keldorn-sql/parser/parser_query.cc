// Queries: WITH, set operations, SELECT blocks, FROM items and the query tail.
#include <algorithm>
#include <iterator>

#include "keldorn-base/try.h"
#include "keldorn-sql/parser/keywords.h"
#include "keldorn-sql/parser/parser.h"
#include "keldorn-sql/parser/precedence.h"
#include "keldorn-sql/parser/sql_text.h"

namespace keldorn::sql::parser {

// True when the token `ahead` places on begins a query. FROM counts as well, because parse_select
// accepts a block that opens with its FROM clause. Nothing is consumed, and an opening parenthesis
// is not looked through, so callers step over parentheses themselves before asking.
bool Parser::query_starts_here(std::size_t ahead) const {
  return peek_keyword("SELECT", ahead) || peek_keyword("WITH", ahead) ||
         peek_keyword("VALUES", ahead) || peek_keyword("FROM", ahead);
}

// Reads a whole query: WITH, then the body with its set operations, then the tail clauses in a
// fixed order. It stops at the first token it has no clause for and leaves that token unread, so a
// caller that opened a parenthesis expects the closing one itself.
Parser::Result<Query> Parser::parse_query() {
  // Queries nest through CTEs, parenthesized operands and derived tables, and those paths come
  // back through here, so entering once per query counts the nesting. A failed entry returns
  // before any token is read.
  ASSIGN_OR_RETURN(auto guard, enter());
  // Words that end an enclosing expression, such as PRECEDING inside a frame bound, mean nothing
  // special within a nested query, so the query starts with an empty set of them.
  EndingWords none(*this, {});
  Query query;
  if (parse_keyword("WITH")) {
    With with;
    with.recursive = parse_keyword("RECURSIVE");
    do {
      ASSIGN_OR_RETURN(auto cte, parse_cte());
      with.ctes.push_back(std::move(cte));
    } while (consume(TokenKind::Comma));
    query.with = std::move(with);
  }
  // A data-changing statement may stand as the body, as in WITH x AS (...) DELETE .... The
  // statement parser reads its own clauses, so this path returns before the ORDER BY, LIMIT and
  // lock handling below.
  if (peek_keyword("INSERT") || peek_keyword("UPDATE") || peek_keyword("DELETE")) {
    ASSIGN_OR_RETURN(auto statement, parse_statement());
    query.body = Box<SetExpr>(SetExpr{StatementBody{Box<Statement>(std::move(statement))}});
    return query;
  }
  // A MERGE body is kept as text for the conversion to refuse as a set expression.
  if (peek_keyword("MERGE")) {
    ASSIGN_OR_RETURN(auto merge, parse_unsupported(index_, true));
    query.body = Box<SetExpr>(SetExpr{StatementBody{Box<Statement>(std::move(merge))}});
    return query;
  }
  ASSIGN_OR_RETURN(auto body, parse_query_body(0));
  query.body = std::move(body);
  // SIBLINGS is tested first as a three-word sequence. The flag keeps this ordering apart from a
  // plain ORDER BY, since both store their keys in the same order_by list.
  if (parse_keywords({"ORDER", "SIBLINGS", "BY"})) {
    ASSIGN_OR_RETURN(auto order, parse_order_by_list());
    query.order_by = std::move(order);
    query.order_siblings = true;
  } else if (parse_keywords({"ORDER", "BY"})) {
    // ALL followed by a parenthesis is left to the expression parser. Otherwise it is the
    // shorthand for ordering by all columns; its direction and NULLS placement are read but not
    // stored, and order_by stays empty.
    if (peek_keyword("ALL") && !peek_kind(TokenKind::LParen, 1)) {
      next();
      query.order_by_all = true;
      if (!parse_keyword("ASC")) parse_keyword("DESC");
      if (!parse_keywords({"NULLS", "FIRST"})) parse_keywords({"NULLS", "LAST"});
    } else {
      ASSIGN_OR_RETURN(auto order, parse_order_by_list());
      query.order_by = std::move(order);
    }
    if (parse_keyword("INTERPOLATE")) {
      query.interpolate = true;
      if (peek_kind(TokenKind::LParen)) TRY(skip_parenthesized());
    }
  }
  // LIMIT n [OFFSET m] BY expressions, and LIMIT m, n BY expressions.
  auto parse_limit_by = [&]() -> Status {
    // Without a limit a following BY is not this clause, so it stays unread. The expressions are
    // parsed for their syntax and then dropped; just the limit_by flag survives.
    if (!query.limit || !parse_keyword("BY")) return {};
    ASSIGN_OR_RETURN(auto by, parse_expr_list());
    (void)by;
    query.limit_by = true;
    return {};
  };
  // BY, ROW[S] and PERCENT go on with the clause after a LIMIT, OFFSET or FETCH count.
  static constexpr std::string_view kCountEnds[] = {"BY", "PERCENT", "ROW", "ROWS"};
  EndingWords counts(*this, kCountEnds);
  // LIMIT and OFFSET are accepted in either order, and the loop ends at the first word that is
  // neither. A clause that is repeated replaces the count stored before it.
  while (true) {
    if (parse_keyword("LIMIT")) {
      // LIMIT ALL means no limit, so query.limit keeps whatever it held, which is empty when no
      // earlier LIMIT was read.
      if (parse_keyword("ALL")) continue;
      ASSIGN_OR_RETURN(auto limit, parse_expr());
      // In the comma form the first number is the offset: LIMIT 5, 10 stores offset 5 and limit
      // 10. limit_comma records the spelling, because the stored values alone equal those of LIMIT
      // 10 OFFSET 5.
      if (consume(TokenKind::Comma)) {
        ASSIGN_OR_RETURN(auto second, parse_expr());
        query.offset = ExprBox(std::move(limit));
        query.limit = ExprBox(std::move(second));
        query.limit_comma = true;
      } else {
        query.limit = ExprBox(std::move(limit));
      }
      TRY(parse_limit_by());
    } else if (parse_keyword("OFFSET")) {
      ASSIGN_OR_RETURN(auto offset, parse_expr());
      query.offset = ExprBox(std::move(offset));
      if (!parse_keyword("ROWS")) parse_keyword("ROW");
      // The BY list may follow the offset instead of the limit, as in LIMIT 2 OFFSET 1 BY a, so it
      // is tried here as well.
      TRY(parse_limit_by());
    } else {
      break;
    }
  }
  if (parse_keyword("FETCH")) {
    Fetch fetch;
    if (parse_keyword("NEXT")) {
      fetch.first = false;
    } else {
      TRY(expect_keyword("FIRST"));
    }
    // The count may be left out: FETCH FIRST ROW ONLY goes straight to ROW and leaves
    // fetch.quantity empty. The words ROW, ROWS and PERCENT are among the ending words set above,
    // which hold for this quantity too.
    if (!peek_keyword("ROW") && !peek_keyword("ROWS")) {
      ASSIGN_OR_RETURN(auto quantity, parse_subexpr(0));
      fetch.quantity = ExprBox(std::move(quantity));
      fetch.percent = parse_keyword("PERCENT");
    }
    if (!parse_keyword("ROWS")) TRY(expect_keyword("ROW"));
    if (parse_keywords({"WITH", "TIES"})) {
      fetch.with_ties = true;
    } else {
      TRY(expect_keyword("ONLY"));
    }
    query.fetch = std::move(fetch);
  }
  // Several FOR clauses may follow one another, for example FOR UPDATE OF a FOR SHARE OF b, and
  // each locking one adds its own entry to query.locks in source order.
  while (peek_keyword("FOR")) {
    // The word after FOR is examined before FOR is consumed, because parse_for_clause skips FOR on
    // its own.
    if (peek_keyword("XML", 1) || peek_keyword("JSON", 1) || peek_keyword("BROWSE", 1)) {
      TRY(parse_for_clause());
      query.for_clause = true;
      continue;
    }
    next();
    LockClause lock;
    if (parse_keyword("UPDATE")) {
      lock.strength = LockStrength::Update;
    } else if (parse_keywords({"NO", "KEY", "UPDATE"})) {
      lock.strength = LockStrength::NoKeyUpdate;
    } else if (parse_keyword("SHARE")) {
      lock.strength = LockStrength::Share;
    } else if (parse_keywords({"KEY", "SHARE"})) {
      lock.strength = LockStrength::KeyShare;
    } else {
      return std::unexpected(expected("UPDATE or SHARE"));
    }
    // Without OF the list stays empty, which is how a lock that names no table is represented.
    if (parse_keyword("OF")) {
      do {
        ASSIGN_OR_RETURN(auto name, parse_object_name());
        lock.of.push_back(std::move(name));
      } while (consume(TokenKind::Comma));
    }
    if (parse_keyword("NOWAIT")) {
      lock.wait = LockWait::Nowait;
    } else if (parse_keywords({"SKIP", "LOCKED"})) {
      lock.wait = LockWait::SkipLocked;
    }
    query.locks.push_back(std::move(lock));
  }
  if (parse_keyword("SETTINGS")) {
    TRY(parse_settings_list());
    query.settings = true;
  }
  // FORMAT needs a word after it to count as the output clause. Both words are consumed and the
  // format name itself is not kept.
  if (peek_keyword("FORMAT") && peek_kind(TokenKind::Word, 1)) {
    next();
    next();
    query.format = true;
  }
  // The operators of a pipe chain are not SQL of this dialect; the query ends with them.
  if (pipe_operator_at(0)) {
    query.pipes = true;
    skip_to_query_end();
  }
  return query;
}

namespace {

// Binding strength of a set operator, or 0 when the token is none. INTERSECT at 20 binds tighter
// than UNION, EXCEPT and MINUS, which share 10 and therefore group from left to right among
// themselves.
int set_operator_precedence(const Token& token) {
  if (token.kind != TokenKind::Word) return 0;
  if (word_is(token.text, "UNION") || word_is(token.text, "EXCEPT") ||
      word_is(token.text, "MINUS")) {
    return 10;
  }
  if (word_is(token.text, "INTERSECT")) return 20;
  return 0;
}

}  // namespace

// Precedence climbing over set operations: reads one operand, then folds in operators that bind
// tighter than `precedence`. A caller that wants a complete body passes 0, which no operator's
// strength equals.
Parser::Result<Box<SetExpr>> Parser::parse_query_body(int precedence) {
  ASSIGN_OR_RETURN(auto left, parse_set_operand());
  while (true) {
    int op_prec = set_operator_precedence(peek());
    // Comparing with >= makes equal operators group to the left. For a UNION b EXCEPT c the right
    // side of UNION is read at 10, stops at EXCEPT (10 >= 10), and the outer loop then applies
    // EXCEPT to the finished union. In a UNION b INTERSECT c, 10 >= 20 fails, so b INTERSECT c
    // becomes the right side.
    if (op_prec == 0 || precedence >= op_prec) break;
    const Token& op_token = next();
    SetOperation op;
    // MINUS falls through to Except, so both spellings give the same tree. The operator token is
    // examined here, before the quantifier and the right operand are read.
    op.op = word_is(op_token.text, "INTERSECT") ? SetOperator::Intersect
            : word_is(op_token.text, "UNION")   ? SetOperator::Union
                                                : SetOperator::Except;
    // A missing quantifier leaves the field at its initial value, so DISTINCT written out is
    // stored apart from no quantifier at all.
    if (parse_keyword("ALL")) {
      op.quantifier = SetQuantifier::All;
    } else if (parse_keyword("DISTINCT")) {
      op.quantifier = SetQuantifier::Distinct;
    }
    op.by_name = parse_keywords({"BY", "NAME"});
    ASSIGN_OR_RETURN(auto right, parse_query_body(op_prec));
    // The tree built so far moves into the new node as its left child, and the node then becomes
    // `left`. The right operand has been parsed by this point, so an error there returns before
    // anything is moved.
    op.left = std::move(left);
    op.right = std::move(right);
    left = Box<SetExpr>(SetExpr{std::move(op)});
  }
  return left;
}

// Reads one side of a set operation: a SELECT block, a parenthesized query, VALUES, or TABLE name.
// A parenthesized operand is a full query with its own WITH and tail, so (SELECT 1 LIMIT 1) UNION
// SELECT 2 keeps the limit inside the first operand.
Parser::Result<Box<SetExpr>> Parser::parse_set_operand() {
  if (peek_keyword("SELECT") || peek_keyword("FROM")) {
    ASSIGN_OR_RETURN(auto select, parse_select());
    return Box<SetExpr>(SetExpr{std::move(select)});
  }
  if (consume(TokenKind::LParen)) {
    ASSIGN_OR_RETURN(auto query, parse_query());
    TRY(expect(TokenKind::RParen, ")"));
    return Box<SetExpr>(SetExpr{Box<Query>(std::move(query))});
  }
  if (peek_keyword("VALUES")) {
    ASSIGN_OR_RETURN(auto values, parse_values());
    return Box<SetExpr>(SetExpr{std::move(values)});
  }
  if (parse_keyword("TABLE")) {
    ASSIGN_OR_RETURN(auto name, parse_object_name());
    return Box<SetExpr>(SetExpr{TableRef{std::move(name)}});
  }
  return std::unexpected(expected("SELECT, VALUES, or a subquery in the query body"));
}

Parser::Result<Values> Parser::parse_values() {
  TRY(expect_keyword("VALUES"));
  Values values;
  do {
    TRY(expect(TokenKind::LParen, "("));
    ExprList row;
    // An empty row, VALUES (), is accepted and stored as an empty list; parse_expr_list is called
    // just when something stands between the parentheses. Rows are not compared in length here.
    if (!peek_kind(TokenKind::RParen)) {
      ASSIGN_OR_RETURN(auto list, parse_expr_list());
      row = std::move(list);
    }
    TRY(expect(TokenKind::RParen, ")"));
    values.rows.push_back(std::move(row));
  } while (consume(TokenKind::Comma));
  return values;
}

// Reads one SELECT block up to its last clause. The clauses are tested in one fixed order, so a
// clause out of order stays unread and is reported by whoever expects the next token. ORDER BY and
// LIMIT belong to parse_query, because they apply to the whole set operation.
Parser::Result<Select> Parser::parse_select() {
  Select select;
  if (parse_keyword("FROM")) {
    // FROM t may be followed by SELECT or stand alone. When it stands alone the projection stays
    // empty, and from_first tells later stages that this form was used.
    select.from_first = true;
    TRY(parse_from_clause(select));
    if (parse_keyword("SELECT")) TRY(parse_select_head(select));
  } else {
    TRY(expect_keyword("SELECT"));
    TRY(parse_select_head(select));
    if (parse_keyword("FROM")) TRY(parse_from_clause(select));
  }
  if (parse_keyword("PREWHERE")) {
    // The condition must parse, but just the flag is kept; the expression itself is discarded.
    ASSIGN_OR_RETURN(auto prewhere, parse_expr());
    (void)prewhere;
    select.prewhere = true;
  }
  if (parse_keyword("WHERE")) {
    ASSIGN_OR_RETURN(auto where, parse_expr());
    select.selection = ExprBox(std::move(where));
  }
  TRY(parse_connect_by(select));
  if (parse_keywords({"GROUP", "BY"})) {
    if (parse_keyword("ALL")) {
      select.group_by_all = true;
    } else {
      ASSIGN_OR_RETURN(auto group, parse_group_by_list());
      select.group_by = std::move(group);
    }
    // Both words are examined before either is consumed, so a WITH that begins something else is
    // left alone. The loop accepts several modifiers in a row, such as WITH ROLLUP WITH TOTALS.
    while (peek_keyword("WITH") &&
           (peek_keyword("ROLLUP", 1) || peek_keyword("CUBE", 1) || peek_keyword("TOTALS", 1))) {
      next();
      next();
      select.group_by_modifiers = true;
    }
  }
  if (parse_keyword("HAVING")) {
    ASSIGN_OR_RETURN(auto having, parse_expr());
    select.having = ExprBox(std::move(having));
  }
  if (parse_keyword("WINDOW")) {
    do {
      ASSIGN_OR_RETURN(auto name, parse_identifier());
      TRY(expect_keyword("AS"));
      TRY(expect(TokenKind::LParen, "("));
      // parse_window_spec begins after the opening parenthesis and consumes the closing one, so no
      // closing parenthesis is expected here.
      ASSIGN_OR_RETURN(auto spec, parse_window_spec());
      select.windows.push_back(NamedWindow{std::move(name), std::move(spec)});
    } while (consume(TokenKind::Comma));
  }
  if (parse_keyword("QUALIFY")) {
    ASSIGN_OR_RETURN(auto qualify, parse_expr());
    select.qualify = ExprBox(std::move(qualify));
  }
  // These clauses may come in varying order and more than once. They share the key syntax of ORDER
  // BY, so one parse below serves all three; the keys are dropped and the flags remain.
  while (true) {
    if (parse_keywords({"CLUSTER", "BY"})) {
      select.cluster_by = true;
    } else if (parse_keywords({"DISTRIBUTE", "BY"})) {
      select.distribute_by = true;
    } else if (parse_keywords({"SORT", "BY"})) {
      select.sort_by = true;
    } else {
      break;
    }
    ASSIGN_OR_RETURN(auto keys, parse_order_by_list());
    (void)keys;
  }
  return select;
}

// Reads from just after SELECT to the end of the projection and an optional INTO. The order
// matters: hint, modifiers and DISTINCT, value table mode, TOP, then the items, since a word not
// taken as a prefix here is read as part of the first item.
Parser::Status Parser::parse_select_head(Select& select) {
  if (peek_kind(TokenKind::Hint)) select.optimizer_hint = next().text;
  // Modifiers stand before or after DISTINCT / ALL.
  bool quantified = false;
  while (true) {
    if (select_modifier_ahead()) {
      next();
      select.modifiers = true;
    } else if (!quantified && parse_keyword("DISTINCT")) {
      quantified = true;
      select.distinct = DistinctKind::Distinct;
      if (parse_keyword("ON")) {
        select.distinct = DistinctKind::On;
        TRY(expect(TokenKind::LParen, "("));
        ASSIGN_OR_RETURN(auto on, parse_expr_list());
        select.distinct_on = std::move(on);
        TRY(expect(TokenKind::RParen, ")"));
      }
    } else if (!quantified && parse_keyword("ALL")) {
      quantified = true;
    } else {
      break;
    }
  }
  // AS cannot begin a select item, so AS VALUE / AS STRUCT here is the mode.
  if (peek_keyword("AS") && (peek_keyword("VALUE", 1) || peek_keyword("STRUCT", 1))) {
    next();
    next();
    select.value_table_mode = true;
  }
  // TOP takes a number or a placeholder, so a column named top stays a column.
  if (peek_keyword("TOP") &&
      (peek_kind(TokenKind::Number, 1) || peek_kind(TokenKind::Placeholder, 1))) {
    next();
    Top top;
    // The quantity is read as a bare prefix operand, so an operator after it is not joined to it:
    // in TOP 5 * the star remains as the wildcard item.
    ASSIGN_OR_RETURN(auto quantity, parse_prefix());
    top.quantity = ExprBox(std::move(quantity));
    top.percent = parse_keyword("PERCENT");
    top.with_ties = parse_keywords({"WITH", "TIES"});
    select.top = std::move(top);
  }
  do {
    ASSIGN_OR_RETURN(auto item, parse_select_item());
    select.projection.push_back(std::move(item));
  } while (consume(TokenKind::Comma));
  // EXCLUDE is no implicit alias, so after an item it can only begin this clause.
  if (parse_keyword("EXCLUDE")) {
    ASSIGN_OR_RETURN(auto columns, parse_excluded_columns());
    (void)columns;
    select.exclude = true;
  }
  if (parse_keyword("INTO")) {
    SelectInto into;
    // TEMPORARY and UNLOGGED exclude each other, so UNLOGGED is looked for just when neither
    // temporary spelling was found. The word TABLE is optional and recorded in into.table.
    if (parse_keyword("TEMPORARY") || parse_keyword("TEMP")) {
      into.temporary = true;
    } else {
      into.unlogged = parse_keyword("UNLOGGED");
    }
    into.table = parse_keyword("TABLE");
    ASSIGN_OR_RETURN(auto name, parse_object_name());
    into.name = std::move(name);
    select.into = std::move(into);
  }
  return {};
}

// After FROM: the FROM items, then any LATERAL VIEW clauses.
Parser::Status Parser::parse_from_clause(Select& select) {
  // The alias and column names of a view are told apart by AS. In LATERAL VIEW explode(xs) t AS a,
  // b the bare word t is taken by parse_optional_alias, and the list after AS gives a and b.
  // Generator, alias and columns are checked for syntax and dropped.
  ASSIGN_OR_RETURN(auto from, parse_from_list());
  select.from = std::move(from);
  while (peek_keyword("LATERAL") && peek_keyword("VIEW", 1)) {
    next();
    next();
    parse_keyword("OUTER");
    ASSIGN_OR_RETURN(auto generator, parse_expr());
    (void)generator;
    ASSIGN_OR_RETURN(auto alias, parse_optional_alias());
    (void)alias;
    if (parse_keyword("AS")) {
      do {
        ASSIGN_OR_RETURN(auto column, parse_identifier());
        (void)column;
      } while (consume(TokenKind::Comma));
    }
    select.lateral_view = true;
  }
  return {};
}

// Decides whether the next word is a SELECT modifier or a column that happens to share its name,
// by looking at what follows. SELECT sql_cache a takes it as a modifier, while in SELECT
// sql_cache, a and SELECT sql_cache FROM t it is a column.
bool Parser::select_modifier_ahead() const {
  static constexpr std::string_view kModifiers[] = {
      "HIGH_PRIORITY",     "STRAIGHT_JOIN", "SQL_SMALL_RESULT", "SQL_BIG_RESULT",
      "SQL_BUFFER_RESULT", "SQL_CACHE",     "SQL_NO_CACHE",     "SQL_CALC_FOUND_ROWS"};
  if (std::none_of(std::begin(kModifiers), std::end(kModifiers),
                   [&](std::string_view word) { return peek_keyword(word); })) {
    return false;
  }
  if (peek_keyword("DISTINCT", 1) || peek_keyword("ALL", 1)) return true;
  // * is the wildcard item only where nothing continues it as a product.
  if (peek(1).is_op("*")) {
    switch (peek(2).kind) {
      case TokenKind::Eof:
      case TokenKind::Semicolon:
      case TokenKind::Comma:
      case TokenKind::RParen:
        return true;
      case TokenKind::Word:
        // A word after the star settles the meaning. In SQL_CACHE * FROM t, FROM cannot be an
        // operand, so the star is a wildcard and the word before it a modifier. In sql_cache * b
        // the word b is an operand, so this is a product of two columns, unless a wildcard option
        // begins there.
        return !operand_starts_at(2) || wildcard_option_at(2);
      default:
        return false;
    }
  }
  // Before an infix word (IS, IN, NOT LIKE, ...) or a clause (FROM, QUALIFY, SETTINGS
  // ...) the word is a column.
  return operand_starts_at(1);
}

// True when the word at `ahead` opens an option of a wildcard, not a function call or column of
// the same name. REPLACE (a + 1 AS a) holds an AS and is the option; replace(s, 'x', 'y') holds
// none and is a call. RENAME also has a form without parentheses, recognized by name AS.
bool Parser::wildcard_option_at(std::size_t ahead) const {
  if (peek_keyword("EXCLUDE", ahead)) return peek_kind(TokenKind::LParen, ahead + 1);
  bool rename = peek_keyword("RENAME", ahead);
  if (!rename && !peek_keyword("REPLACE", ahead)) return false;
  if (rename &&
      (peek_kind(TokenKind::Word, ahead + 1) || peek_kind(TokenKind::QuotedIdent, ahead + 1)) &&
      peek_keyword("AS", ahead + 2)) {
    return true;
  }
  return parenthesized_holds_as(ahead + 1);
}

// Looks for AS directly inside the parenthesis at `ahead`. An AS nested deeper belongs to
// something else: in (CAST(a AS INT), b) it sits at depth 2 and is passed over, so the answer is
// false. End of input or a semicolon stops the scan, which otherwise has no bound.
bool Parser::parenthesized_holds_as(std::size_t ahead) const {
  if (!peek_kind(TokenKind::LParen, ahead)) return false;
  for (std::size_t i = ahead + 1, depth = 1;; ++i) {
    const Token& token = peek(i);
    switch (token.kind) {
      case TokenKind::Eof:
      case TokenKind::Semicolon:
        return false;
      case TokenKind::LParen:
        ++depth;
        break;
      case TokenKind::RParen:
        if (--depth == 0) return false;
        break;
      case TokenKind::Word:
        if (depth == 1 && word_is(token.text, "AS")) return true;
        break;
      default:
        break;
    }
  }
}

// START WITH and CONNECT BY [NOCYCLE], in either order.
Parser::Status Parser::parse_connect_by(Select& select) {
  // Two rounds cover both clauses in either order; the first round that finds neither returns. The
  // expressions are checked for syntax but not kept, and connect_by is set once one of the clauses
  // has been read.
  for (int part = 0; part < 2; ++part) {
    if (parse_keywords({"START", "WITH"})) {
      ASSIGN_OR_RETURN(auto start, parse_expr());
      (void)start;
    } else if (parse_keywords({"CONNECT", "BY"})) {
      // A column named nocycle is compared, not the keyword: CONNECT BY nocycle = ....
      if (peek_keyword("NOCYCLE") && operand_starts_at(1)) next();
      // The flag marks that the condition of CONNECT BY is being parsed. The earlier value is
      // saved so that nesting works, and the result is held in a variable instead of returned
      // early, so the flag is put back on the error path too.
      bool outer = in_connect_by_;
      in_connect_by_ = true;
      Result<ExprList> relation = parse_expr_list();
      in_connect_by_ = outer;
      if (!relation) return std::unexpected(std::move(relation.error()));
    } else {
      return {};
    }
    select.connect_by = true;
  }
  return {};
}

// FOR BROWSE, or FOR XML / FOR JSON with a mode and its options: PATH('row'),
// ROOT('r'), ELEMENTS XSINIL, BINARY BASE64, TYPE, INCLUDE_NULL_VALUES, ...
Parser::Status Parser::parse_for_clause() {
  // The caller has already matched FOR and the word after it, so both are consumed without a
  // check. The mode and its options share one loop, since each is a name with an optional
  // parenthesized argument; their text is not stored.
  next();  // FOR
  if (parse_keyword("BROWSE")) return {};
  next();  // XML or JSON
  do {
    ASSIGN_OR_RETURN(auto option, parse_identifier());
    if (peek_kind(TokenKind::LParen)) TRY(skip_parenthesized());
    // Some options are two words with no comma between them, such as ELEMENTS XSINIL or BINARY
    // BASE64. The second word is consumed here, or the loop would end at it and leave it unread.
    bool paired =
        (word_is(option.value, "ELEMENTS") && (peek_keyword("XSINIL") || peek_keyword("ABSENT"))) ||
        (word_is(option.value, "BINARY") && peek_keyword("BASE64"));
    if (paired) next();
  } while (consume(TokenKind::Comma));
  return {};
}

// Reads one projection item: a wildcard, a qualified wildcard such as a.b.*, or an expression with
// an optional alias.
Parser::Result<SelectItem> Parser::parse_select_item() {
  SelectItem item;
  // A wildcard that an operator follows is an operand, which the conversion refuses.
  if (peek().is_op("*") && !peek_kind(TokenKind::Operator, 1)) {
    next();
    item.kind = SelectItem::Kind::Wildcard;
    ASSIGN_OR_RETURN(auto options, parse_wildcard_options());
    item.options = std::move(options);
    return item;
  }
  // Looks along a dotted name for a closing star without consuming anything, so a plain column or
  // expression can still be parsed from its first token. i moves by 2 because names and periods
  // alternate.
  std::size_t i = 0;
  while (peek_kind(TokenKind::Word, i) || peek_kind(TokenKind::QuotedIdent, i)) {
    if (!peek_kind(TokenKind::Period, i + 1)) break;
    if (peek(i + 2).is_op("*")) {
      // An operator after the star means something like a.* || b, which is not a wildcard item;
      // the whole text then goes to the expression parser.
      if (peek_kind(TokenKind::Operator, i + 3)) break;
      item.kind = SelectItem::Kind::QualifiedWildcard;
      // Names sit at even offsets up to i. For a.b.* the loop above stops at i = 2, so this one
      // runs for j = 0 and 2, reading a name and then its period each time; the star is consumed
      // after the loop.
      for (std::size_t j = 0; j <= i; j += 2) {
        ASSIGN_OR_RETURN(auto part, parse_identifier());
        item.qualifier.parts.push_back(std::move(part));
        next();
      }
      next();
      ASSIGN_OR_RETURN(auto options, parse_wildcard_options());
      item.options = std::move(options);
      return item;
    }
    i += 2;
  }
  ASSIGN_OR_RETURN(auto expr, parse_expr());
  item.expr = ExprBox(std::move(expr));
  ASSIGN_OR_RETURN(auto alias, parse_optional_alias());
  item.alias = std::move(alias);
  return item;
}

// Reads the options behind a wildcard, each at most once and in this fixed order. An option that
// is absent leaves its field unset.
Parser::Result<WildcardOptions> Parser::parse_wildcard_options() {
  WildcardOptions options;
  if (parse_keyword("ILIKE")) {
    if (!peek_kind(TokenKind::String)) return std::unexpected(expected("a pattern string"));
    options.ilike = next().text;
  }
  if (parse_keyword("EXCLUDE")) {
    ASSIGN_OR_RETURN(auto columns, parse_excluded_columns());
    options.exclude = std::move(columns);
  }
  // EXCEPT is also a set operator, so it is an option just when a parenthesis follows. In SELECT *
  // EXCEPT SELECT ... it stays unread for parse_query_body.
  if (peek_keyword("EXCEPT") && peek_kind(TokenKind::LParen, 1)) {
    next();
    ASSIGN_OR_RETURN(auto list, parse_parenthesized_idents());
    options.except = std::move(list);
  }
  if (peek_keyword("REPLACE") && peek_kind(TokenKind::LParen, 1)) {
    next();
    next();
    std::vector<WildcardOptions::Replace> list;
    do {
      ASSIGN_OR_RETURN(auto expr, parse_expr());
      TRY(expect_keyword("AS"));
      ASSIGN_OR_RETURN(auto column, parse_identifier());
      list.push_back({ExprBox(std::move(expr)), std::move(column)});
    } while (consume(TokenKind::Comma));
    TRY(expect(TokenKind::RParen, ")"));
    options.replace = std::move(list);
  }
  if (parse_keyword("RENAME")) {
    std::vector<WildcardOptions::Rename> list;
    bool parens = consume(TokenKind::LParen);
    // Without parentheses a single pair is read, because a comma then separates select items: in *
    // RENAME a AS b, c the name c is the next item. With parentheses the comma continues the list.
    do {
      ASSIGN_OR_RETURN(auto from, parse_identifier());
      TRY(expect_keyword("AS"));
      ASSIGN_OR_RETURN(auto to, parse_identifier());
      list.push_back({std::move(from), std::move(to)});
    } while (parens && consume(TokenKind::Comma));
    if (parens) TRY(expect(TokenKind::RParen, ")"));
    options.rename = std::move(list);
  }
  return options;
}

// Accepts a parenthesized list or one bare column. After a bare column a comma is left unread,
// since it starts the next select item.
Parser::Result<std::vector<Ident>> Parser::parse_excluded_columns() {
  if (peek_kind(TokenKind::LParen)) return parse_parenthesized_idents();
  ASSIGN_OR_RETURN(auto column, parse_identifier());
  return std::vector<Ident>{std::move(column)};
}

// Reads an alias with or without AS. After AS an identifier is required. Without it, a quoted name
// is taken directly, while a plain word must be neither reserved nor the start of a clause such as
// SORT BY; otherwise nothing is consumed and the result is empty.
Parser::Result<std::optional<Ident>> Parser::parse_optional_alias() {
  if (parse_keyword("AS")) {
    ASSIGN_OR_RETURN(auto alias, parse_identifier());
    return std::optional<Ident>(std::move(alias));
  }
  const Token& token = peek();
  if (token.kind == TokenKind::QuotedIdent ||
      (token.kind == TokenKind::Word && !is_reserved_for_alias(token.text) &&
       !foreign_clause_ahead())) {
    ASSIGN_OR_RETURN(auto alias, parse_identifier());
    return std::optional<Ident>(std::move(alias));
  }
  return std::optional<Ident>();
}

Parser::Result<std::optional<TableAlias>> Parser::parse_table_alias() {
  ASSIGN_OR_RETURN(auto name, parse_optional_alias());
  // A column list belongs to an alias name, so when there is no name a following parenthesis is
  // left for the caller.
  if (!name) return std::optional<TableAlias>();
  TableAlias alias{std::move(*name), {}};
  if (peek_kind(TokenKind::LParen)) {
    ASSIGN_OR_RETURN(auto columns, parse_parenthesized_idents());
    alias.columns = std::move(columns);
  }
  return std::optional<TableAlias>(std::move(alias));
}

Parser::Result<std::vector<TableWithJoins>> Parser::parse_from_list() {
  std::vector<TableWithJoins> list;
  do {
    ASSIGN_OR_RETURN(auto table, parse_table_and_joins());
    list.push_back(std::move(table));
  } while (consume(TokenKind::Comma));
  return list;
}

// Reads one FROM item and the joins that follow it as a flat list in source order, so a JOIN b
// JOIN c yields the relation a with two entries. Each join keeps its own right side and
// constraint.
Parser::Result<TableWithJoins> Parser::parse_table_and_joins() {
  ASSIGN_OR_RETURN(auto relation, parse_table_factor());
  TableWithJoins twj{std::move(relation), {}};
  while (true) {
    Join join;
    // NATURAL is consumed before the join type is known. If no join follows, the loop cannot
    // simply stop as it does elsewhere, since the word has already been taken, so that case is an
    // error.
    bool natural = parse_keyword("NATURAL");
    bool needs_constraint = true;
    if (parse_keywords({"CROSS", "JOIN"})) {
      join.op = JoinOperator::Cross;
      needs_constraint = false;
    } else if (parse_keywords({"CROSS", "APPLY"})) {
      join.op = JoinOperator::CrossApply;
      needs_constraint = false;
    } else if (parse_keywords({"OUTER", "APPLY"})) {
      join.op = JoinOperator::OuterApply;
      needs_constraint = false;
    } else if (parse_keyword("JOIN") || parse_keywords({"INNER", "JOIN"})) {
      join.op = JoinOperator::Inner;
    } else if (peek_keyword("LEFT") || peek_keyword("RIGHT")) {
      bool left = peek_keyword("LEFT");
      next();
      if (parse_keyword("SEMI")) {
        join.op = left ? JoinOperator::LeftSemi : JoinOperator::RightSemi;
      } else if (parse_keyword("ANTI")) {
        join.op = left ? JoinOperator::LeftAnti : JoinOperator::RightAnti;
      } else {
        parse_keyword("OUTER");
        join.op = left ? JoinOperator::LeftOuter : JoinOperator::RightOuter;
      }
      TRY(expect_keyword("JOIN"));
    } else if (parse_keyword("FULL")) {
      parse_keyword("OUTER");
      TRY(expect_keyword("JOIN"));
      // SEMI JOIN and ANTI JOIN without a side, just below, are stored as the left variants, the
      // same as when LEFT is written.
      join.op = JoinOperator::FullOuter;
    } else if (parse_keywords({"SEMI", "JOIN"})) {
      join.op = JoinOperator::LeftSemi;
    } else if (parse_keywords({"ANTI", "JOIN"})) {
      join.op = JoinOperator::LeftAnti;
    } else {
      if (natural) return std::unexpected(expected("a join type after NATURAL"));
      break;
    }
    ASSIGN_OR_RETURN(auto right, parse_table_factor());
    join.relation = std::move(right);
    if (natural) {
      join.constraint.kind = JoinConstraint::Kind::Natural;
    } else if (needs_constraint) {
      // ON and USING are optional to this parser. A join with neither keeps its constraint at the
      // initial kind instead of failing here.
      if (parse_keyword("ON")) {
        ASSIGN_OR_RETURN(auto on, parse_expr());
        join.constraint.kind = JoinConstraint::Kind::On;
        join.constraint.on = ExprBox(std::move(on));
      } else if (parse_keyword("USING")) {
        ASSIGN_OR_RETURN(auto columns, parse_parenthesized_idents());
        join.constraint.kind = JoinConstraint::Kind::Using;
        join.constraint.using_columns = std::move(columns);
      }
    }
    twj.joins.push_back(std::move(join));
  }
  return twj;
}

// Reads one FROM item without its joins: a lateral or plain subquery, a parenthesized join,
// JSON_TABLE, UNNEST, or a named table with its arguments and hints. A special name counts just
// when a parenthesis follows, so a table called unnest still parses as a table.
Parser::Result<TableFactor> Parser::parse_table_factor() {
  if (parse_keyword("LATERAL")) {
    TRY(expect(TokenKind::LParen, "("));
    ASSIGN_OR_RETURN(auto query, parse_query());
    TRY(expect(TokenKind::RParen, ")"));
    ASSIGN_OR_RETURN(auto alias, parse_table_alias());
    TableFactorDerived derived{true, Box<Query>(std::move(query)), std::move(alias), {}};
    // Derived tables have no field for WITH (...) hints; the null pointer turns that part off and
    // leaves just TABLESAMPLE to be read.
    TRY(parse_hints_and_sample(nullptr, derived.sample));
    return TableFactor{std::move(derived)};
  }
  if (peek_kind(TokenKind::LParen)) {
    // Counts the leading parentheses, because the word behind them tells a subquery from a joined
    // table. For ((SELECT 1)) i becomes 2 and SELECT marks it as derived. One parenthesis is
    // consumed below, and parse_query handles the others as a parenthesized operand.
    std::size_t i = 0;
    while (peek_kind(TokenKind::LParen, i)) ++i;
    bool derived = query_starts_here(i) || peek_keyword("INSERT", i) || peek_keyword("UPDATE", i) ||
                   peek_keyword("DELETE", i);
    next();
    if (derived) {
      ASSIGN_OR_RETURN(auto query, parse_query());
      TRY(expect(TokenKind::RParen, ")"));
      ASSIGN_OR_RETURN(auto alias, parse_table_alias());
      TableFactorDerived out{false, Box<Query>(std::move(query)), std::move(alias), {}};
      TRY(parse_hints_and_sample(nullptr, out.sample));
      return TableFactor{std::move(out)};
    }
    // This path recurses through parse_table_and_joins without passing through parse_query, so it
    // has to count its nesting depth itself.
    ASSIGN_OR_RETURN(auto guard, enter());
    ASSIGN_OR_RETURN(auto inner, parse_table_and_joins());
    TRY(expect(TokenKind::RParen, ")"));
    ASSIGN_OR_RETURN(auto alias, parse_table_alias());
    return TableFactor{
        TableFactorNestedJoin{Box<TableWithJoins>(std::move(inner)), std::move(alias)}};
  }
  if (peek_keyword("JSON_TABLE") && peek_kind(TokenKind::LParen, 1)) return parse_json_table();
  if (peek_keyword("UNNEST") && peek_kind(TokenKind::LParen, 1)) {
    next();
    next();
    TableFactorUnnest unnest;
    ASSIGN_OR_RETURN(auto list, parse_expr_list());
    unnest.array_exprs = std::move(list);
    TRY(expect(TokenKind::RParen, ")"));
    unnest.with_ordinality = parse_keywords({"WITH", "ORDINALITY"});
    ASSIGN_OR_RETURN(auto alias, parse_table_alias());
    unnest.alias = std::move(alias);
    return TableFactor{std::move(unnest)};
  }
  TableFactorTable table;
  ASSIGN_OR_RETURN(auto name, parse_object_name());
  table.name = std::move(name);
  if (peek_keyword("PARTITION") && peek_kind(TokenKind::LParen, 1)) {
    next();
    TRY(skip_parenthesized());
    table.partitions = true;
  }
  // A path starts with a bracket; after that, brackets and .field steps may mix, as in t[0].a[1].
  // The steps are parsed and dropped, and json_path records that there was a path.
  if (peek_kind(TokenKind::LBracket)) {
    table.json_path = true;
    while (true) {
      if (consume(TokenKind::LBracket)) {
        ASSIGN_OR_RETURN(auto index, parse_expr());
        (void)index;
        TRY(expect(TokenKind::RBracket, "]"));
      } else if (peek_kind(TokenKind::Period) &&
                 (peek_kind(TokenKind::Word, 1) || peek_kind(TokenKind::QuotedIdent, 1))) {
        next();
        ASSIGN_OR_RETURN(auto field, parse_identifier());
        (void)field;
      } else {
        break;
      }
    }
  }
  // table.args is set even for an empty list, which keeps the call f() apart from the plain table
  // f.
  if (consume(TokenKind::LParen)) {
    std::vector<FunctionArg> args;
    if (!consume(TokenKind::RParen)) {
      do {
        // SETTINGS counts as the clause just when name = follows, so an argument named settings
        // stays an expression. The settings list reads its own commas and comes last, hence the
        // break to the closing parenthesis.
        if (peek_keyword("SETTINGS") && peek_kind(TokenKind::Word, 1) && peek(2).is_op("=")) {
          next();
          TRY(parse_settings_list());
          table.args_settings = true;
          break;
        }
        ASSIGN_OR_RETURN(auto arg, parse_function_arg());
        args.push_back(std::move(arg));
      } while (consume(TokenKind::Comma));
      TRY(expect(TokenKind::RParen, ")"));
    }
    table.args = std::move(args);
  }
  // A version clause may stand before or after the alias, so it is tried in both places;
  // parse_table_version returns at once if one has been read already.
  TRY(parse_table_version(table));
  table.with_ordinality = parse_keywords({"WITH", "ORDINALITY"});
  // In t USE INDEX (i) the word USE would otherwise be a candidate for the alias, so the alias is
  // not tried when an index hint begins here.
  if (!index_hint_ahead()) {
    ASSIGN_OR_RETURN(auto alias, parse_table_alias());
    table.alias = std::move(alias);
  }
  TRY(parse_table_version(table));
  // Index hints are accepted on both sides of the WITH hints and the sample clause, hence the
  // second call after them.
  TRY(parse_index_hints(table));
  TRY(parse_hints_and_sample(&table.hints, table.sample));
  TRY(parse_index_hints(table));
  return TableFactor{std::move(table)};
}

// Reads one clause that asks for an earlier state of the table, in several spellings. The points
// in time are parsed or skipped and not stored; version records the clause. When no spelling
// matches, nothing is consumed and the result is still success.
Parser::Status Parser::parse_table_version(TableFactorTable& table) {
  if (table.version) return {};
  if (peek_keyword("FOR") && peek_keyword("SYSTEM_TIME", 1)) {
    next();
    next();
    if (parse_keywords({"AS", "OF"})) {
      ASSIGN_OR_RETURN(auto point, parse_expr());
      (void)point;
    } else if (parse_keyword("FROM")) {
      ASSIGN_OR_RETURN(auto from, parse_expr());
      (void)from;
      TRY(expect_keyword("TO"));
      ASSIGN_OR_RETURN(auto to, parse_expr());
      (void)to;
    } else if (parse_keyword("BETWEEN")) {
      // The bounds are parsed at the BETWEEN level so that the AND between them is left for
      // expect_keyword and not taken as a logical operator.
      ASSIGN_OR_RETURN(auto low, parse_subexpr(prec::kBetweenLike));
      (void)low;
      TRY(expect_keyword("AND"));
      ASSIGN_OR_RETURN(auto high, parse_subexpr(prec::kBetweenLike));
      (void)high;
    } else if (parse_keywords({"CONTAINED", "IN"})) {
      TRY(skip_parenthesized());
    } else if (!parse_keyword("ALL")) {
      return std::unexpected(expected("AS OF, FROM, BETWEEN, CONTAINED IN or ALL"));
    }
  } else if ((peek_keyword("FOR") && (peek_keyword("TIMESTAMP", 1) || peek_keyword("VERSION", 1)) &&
              peek_keyword("AS", 2) && peek_keyword("OF", 3)) ||
             ((peek_keyword("TIMESTAMP") || peek_keyword("VERSION")) && peek_keyword("AS", 1) &&
              peek_keyword("OF", 2))) {
    // FOR is optional in this spelling. Once it is out of the way, the same three words remain in
    // both cases: TIMESTAMP or VERSION, then AS and OF.
    parse_keyword("FOR");
    next();
    next();
    next();
    ASSIGN_OR_RETURN(auto point, parse_expr());
    (void)point;
  } else if (peek_keyword("AT") && peek_kind(TokenKind::LParen, 1)) {
    next();
    TRY(skip_parenthesized());
  } else {
    return {};
  }
  table.version = true;
  return {};
}

bool Parser::index_hint_ahead() const {
  return (peek_keyword("USE") || peek_keyword("FORCE") || peek_keyword("IGNORE")) &&
         (peek_keyword("INDEX", 1) || peek_keyword("KEY", 1));
}

// {USE | FORCE | IGNORE} {INDEX | KEY} [FOR {JOIN | ORDER BY | GROUP BY}] (names), one
// after another.
Parser::Status Parser::parse_index_hints(TableFactorTable& table) {
  // The condition has checked both words, so they are consumed directly. The optional FOR part
  // must name one of three targets; the index names are skipped as balanced parentheses and just
  // the flag is kept.
  while (index_hint_ahead()) {
    next();
    next();
    if (parse_keyword("FOR") && !parse_keyword("JOIN") && !parse_keywords({"ORDER", "BY"}) &&
        !parse_keywords({"GROUP", "BY"})) {
      return std::unexpected(expected("JOIN, ORDER BY or GROUP BY"));
    }
    TRY(skip_parenthesized());
    table.index_hints = true;
  }
  return {};
}

Parser::Result<ExprList> Parser::parse_group_by_list() {
  ExprList list;
  do {
    ASSIGN_OR_RETURN(auto item, parse_grouping_element());
    list.push_back(std::move(item));
  } while (consume(TokenKind::Comma));
  return list;
}

// Reads one GROUP BY item. The grouping forms hold items of the same kind, so the method calls
// itself: GROUPING SETS ((a, b), CUBE (c), ()) gives one node with three operands. CUBE or ROLLUP
// without a parenthesis is parsed as an ordinary expression.
Parser::Result<Expr> Parser::parse_grouping_element() {
  ForeignExpr f;
  if (peek_keyword("CUBE") && peek_kind(TokenKind::LParen, 1)) {
    f.kind = ForeignExpr::Kind::Cube;
  } else if (peek_keyword("ROLLUP") && peek_kind(TokenKind::LParen, 1)) {
    f.kind = ForeignExpr::Kind::Rollup;
  } else if (peek_keyword("GROUPING") && peek_keyword("SETS", 1) &&
             peek_kind(TokenKind::LParen, 2)) {
    f.kind = ForeignExpr::Kind::GroupingSets;
    // Takes the extra word GROUPING, so that the two steps shared by the three forms below consume
    // SETS and the parenthesis here, or CUBE and the parenthesis there.
    next();
  } else if (peek_kind(TokenKind::LParen) && peek_kind(TokenKind::RParen, 1)) {
    // (), the empty grouping set.
    next();
    next();
    // An empty tuple stands for the grand total group, which parse_expr is not asked to read.
    return make_expr(Tuple{});
  } else {
    return parse_expr();
  }
  ASSIGN_OR_RETURN(auto guard, enter());
  next();
  next();  // CUBE (
  do {
    ASSIGN_OR_RETURN(auto element, parse_grouping_element());
    f.operands.push_back(std::move(element));
  } while (consume(TokenKind::Comma));
  TRY(expect(TokenKind::RParen, ")"));
  return make_expr(std::move(f));
}

// Reads WITH (...) hints and TABLESAMPLE in either order, each at most once. A second one is left
// unread, as its target is already filled. `hints` may be null for items that take none; `sample`
// must be empty on entry for a sample clause to be accepted.
Parser::Status Parser::parse_hints_and_sample(std::optional<ExprList>* hints,
                                              std::optional<TableSample>& sample) {
  while (true) {
    if (hints && !*hints && peek_keyword("WITH") && peek_kind(TokenKind::LParen, 1)) {
      next();
      next();
      ASSIGN_OR_RETURN(auto list, parse_expr_list());
      TRY(expect(TokenKind::RParen, ")"));
      *hints = std::move(list);
    } else if (!sample && parse_keyword("TABLESAMPLE")) {
      TableSample out;
      ASSIGN_OR_RETURN(auto method, parse_identifier());
      out.method = std::move(method);
      TRY(expect(TokenKind::LParen, "("));
      // The argument list may be empty, in which case out.args keeps its initial value.
      if (!peek_kind(TokenKind::RParen)) {
        ASSIGN_OR_RETURN(auto args, parse_expr_list());
        out.args = std::move(args);
      }
      TRY(expect(TokenKind::RParen, ")"));
      if (parse_keyword("REPEATABLE")) {
        TRY(expect(TokenKind::LParen, "("));
        ASSIGN_OR_RETURN(auto seed, parse_expr());
        out.repeatable = ExprBox(std::move(seed));
        TRY(expect(TokenKind::RParen, ")"));
      }
      sample = std::move(out);
    } else {
      return {};
    }
  }
}

Parser::Result<TableFactor> Parser::parse_json_table() {
  // parse_table_factor has already matched the name and the parenthesis, so both are consumed
  // without a check.
  next();
  next();  // JSON_TABLE (
  TableFactorJsonTable jt;
  ASSIGN_OR_RETURN(auto doc, parse_expr());
  jt.json_expr = ExprBox(std::move(doc));
  TRY(expect(TokenKind::Comma, ","));
  ASSIGN_OR_RETURN(auto path, parse_literal());
  jt.json_path = std::move(path);
  TRY(expect_keyword("COLUMNS"));
  ASSIGN_OR_RETURN(auto columns, parse_json_table_columns());
  jt.columns = std::move(columns);
  TRY(expect(TokenKind::RParen, ")"));
  ASSIGN_OR_RETURN(auto alias, parse_table_alias());
  jt.alias = std::move(alias);
  return TableFactor{std::move(jt)};
}

// Reads the parenthesized column list of JSON_TABLE. A NESTED entry contains a list of the same
// form and recurses, so the depth is counted here. Such an entry has a path and inner columns but
// no name or type of its own.
Parser::Result<std::vector<JsonTableColumn>> Parser::parse_json_table_columns() {
  ASSIGN_OR_RETURN(auto guard, enter());
  TRY(expect(TokenKind::LParen, "("));
  std::vector<JsonTableColumn> columns;
  do {
    JsonTableColumn column;
    if (parse_keyword("NESTED")) {
      column.kind = JsonTableColumn::Kind::Nested;
      // PATH is optional after NESTED; whether it was written is kept. For ordinary columns below,
      // PATH is required.
      column.nested_path_keyword = parse_keyword("PATH");
      ASSIGN_OR_RETURN(auto path, parse_literal());
      column.path = std::move(path);
      TRY(expect_keyword("COLUMNS"));
      ASSIGN_OR_RETURN(auto inner, parse_json_table_columns());
      column.columns = std::move(inner);
    } else {
      ASSIGN_OR_RETURN(auto name, parse_identifier());
      column.name = std::move(name);
      if (parse_keywords({"FOR", "ORDINALITY"})) {
        column.kind = JsonTableColumn::Kind::ForOrdinality;
      } else {
        ASSIGN_OR_RETURN(auto type, parse_data_type());
        column.type = std::move(type);
        column.exists = parse_keyword("EXISTS");
        TRY(expect_keyword("PATH"));
        ASSIGN_OR_RETURN(auto path, parse_literal());
        column.path = std::move(path);
        // The handler for EMPTY is tried before the one for ERROR, so they are accepted in that
        // order. Either may be missing, because a call that does not match consumes nothing.
        ASSIGN_OR_RETURN(auto on_empty, parse_json_table_on("EMPTY"));
        column.on_empty = std::move(on_empty);
        ASSIGN_OR_RETURN(auto on_error, parse_json_table_on("ERROR"));
        column.on_error = std::move(on_error);
      }
    }
    columns.push_back(std::move(column));
  } while (consume(TokenKind::Comma));
  TRY(expect(TokenKind::RParen, ")"));
  return columns;
}

// Reads NULL, ERROR or DEFAULT value followed by ON and the word in `which`. All words are checked
// before the first is consumed: for ERROR ON ERROR the call with EMPTY fails at the third word,
// and the later call with ERROR still sees the whole clause.
Parser::Result<std::optional<JsonTableOn>> Parser::parse_json_table_on(std::string_view which) {
  if (peek_keyword("NULL") && peek_keyword("ON", 1) && peek_keyword(which, 2)) {
    next();
    next();
    next();
    return std::optional<JsonTableOn>(JsonTableOn{JsonTableOnKind::Null, {}});
  }
  if (peek_keyword("ERROR") && peek_keyword("ON", 1) && peek_keyword(which, 2)) {
    next();
    next();
    next();
    return std::optional<JsonTableOn>(JsonTableOn{JsonTableOnKind::Error, {}});
  }
  // The default value sits between DEFAULT and ON, so ON is looked for at offset 2 and `which` at
  // 3. This matches a value of exactly one token, as in DEFAULT '0' ON EMPTY.
  if (peek_keyword("DEFAULT") && peek_keyword("ON", 2) && peek_keyword(which, 3)) {
    next();
    ASSIGN_OR_RETURN(auto value, parse_literal());
    next();
    next();
    return std::optional<JsonTableOn>(JsonTableOn{JsonTableOnKind::Default, std::move(value)});
  }
  return std::optional<JsonTableOn>();
}

Parser::Result<OrderByExpr> Parser::parse_order_by_expr() {
  ASSIGN_OR_RETURN(auto expr, parse_expr());
  // Direction and NULLS placement stay empty when not written, so a later stage can tell an
  // explicit ASC from the default.
  OrderByExpr item{ExprBox(std::move(expr)), std::nullopt, std::nullopt};
  if (parse_keyword("ASC")) {
    item.asc = true;
  } else if (parse_keyword("DESC")) {
    item.asc = false;
  }
  if (parse_keywords({"NULLS", "FIRST"})) {
    item.nulls_first = true;
  } else if (parse_keywords({"NULLS", "LAST"})) {
    item.nulls_first = false;
  }
  // FILL is checked together with WITH, since WITH alone may belong to what follows the list.
  if (peek_keyword("WITH") && peek_keyword("FILL", 1)) {
    next();
    next();
    item.with_fill = true;
    // The three bounds are optional but must come in this order; a FROM after a TO would stay
    // unread. Their expressions are not kept.
    for (std::string_view part : {"FROM", "TO", "STEP"}) {
      if (parse_keyword(part)) {
        ASSIGN_OR_RETURN(auto bound, parse_expr());
        (void)bound;
      }
    }
  }
  return item;
}

Parser::Result<std::vector<OrderByExpr>> Parser::parse_order_by_list() {
  std::vector<OrderByExpr> list;
  do {
    ASSIGN_OR_RETURN(auto item, parse_order_by_expr());
    list.push_back(std::move(item));
  } while (consume(TokenKind::Comma));
  return list;
}

// After the opening parenthesis; consumes the closing one.
Parser::Result<WindowSpec> Parser::parse_window_spec() {
  WindowSpec spec;
  const Token& token = peek();
  // A leading name refers to another window that this one extends. The words that open the parts
  // of a specification are ruled out first, or OVER (ORDER BY a) would take ORDER as the base
  // window. A quoted name is accepted too.
  if ((token.kind == TokenKind::Word || token.kind == TokenKind::QuotedIdent) &&
      !peek_keyword("PARTITION") && !peek_keyword("ORDER") && !peek_keyword("ROWS") &&
      !peek_keyword("RANGE") && !peek_keyword("GROUPS")) {
    ASSIGN_OR_RETURN(auto base, parse_identifier());
    spec.base_window = std::move(base);
  }
  if (parse_keywords({"PARTITION", "BY"})) {
    ASSIGN_OR_RETURN(auto partition, parse_expr_list());
    spec.partition_by = std::move(partition);
  }
  if (parse_keywords({"ORDER", "BY"})) {
    ASSIGN_OR_RETURN(auto order, parse_order_by_list());
    spec.order_by = std::move(order);
  }
  std::optional<FrameUnits> units;
  if (parse_keyword("ROWS")) {
    units = FrameUnits::Rows;
  } else if (parse_keyword("RANGE")) {
    units = FrameUnits::Range;
  } else if (parse_keyword("GROUPS")) {
    units = FrameUnits::Groups;
  }
  // Without a unit word there is no frame and spec.frame stays empty. With one, the short form
  // ROWS 1 PRECEDING fills just the start and leaves frame.end as initialized.
  if (units) {
    WindowFrame frame;
    frame.units = *units;
    if (parse_keyword("BETWEEN")) {
      ASSIGN_OR_RETURN(auto start, parse_frame_bound());
      frame.start = std::move(start);
      TRY(expect_keyword("AND"));
      ASSIGN_OR_RETURN(auto end, parse_frame_bound());
      frame.end = std::move(end);
    } else {
      ASSIGN_OR_RETURN(auto start, parse_frame_bound());
      frame.start = std::move(start);
    }
    spec.frame = std::move(frame);
  }
  TRY(expect(TokenKind::RParen, ")"));
  return spec;
}

// Reads CURRENT ROW, UNBOUNDED or an offset, the latter two followed by a direction. An unbounded
// frame edge is represented by an empty offset: UNBOUNDED PRECEDING gives Preceding without one, 2
// PRECEDING the same kind with offset 2.
Parser::Result<WindowFrameBound> Parser::parse_frame_bound() {
  if (parse_keywords({"CURRENT", "ROW"})) return WindowFrameBound{FrameBoundKind::CurrentRow, {}};
  WindowFrameBound bound;
  if (!parse_keyword("UNBOUNDED")) {
    static constexpr std::string_view kBoundEnds[] = {"FOLLOWING", "PRECEDING"};
    // While the offset is parsed, PRECEDING and FOLLOWING are ending words for clause_word_at, so
    // lookahead does not take them for the start of an operand. The scope closes before the
    // direction is read.
    EndingWords ends(*this, kBoundEnds);
    ASSIGN_OR_RETURN(auto offset, parse_subexpr(0));
    bound.offset = ExprBox(std::move(offset));
  }
  if (parse_keyword("PRECEDING")) {
    bound.kind = FrameBoundKind::Preceding;
  } else if (parse_keyword("FOLLOWING")) {
    bound.kind = FrameBoundKind::Following;
  } else {
    return std::unexpected(expected("PRECEDING or FOLLOWING"));
  }
  return bound;
}

// Reads name [(columns)] AS [[NOT] MATERIALIZED] (query). The materialized field has three
// outcomes: true, false, or untouched when neither form was written.
Parser::Result<Cte> Parser::parse_cte() {
  Cte cte;
  ASSIGN_OR_RETURN(auto name, parse_identifier());
  cte.name = std::move(name);
  if (peek_kind(TokenKind::LParen)) {
    ASSIGN_OR_RETURN(auto columns, parse_parenthesized_idents());
    cte.columns = std::move(columns);
  }
  TRY(expect_keyword("AS"));
  if (parse_keyword("MATERIALIZED")) {
    cte.materialized = true;
  } else if (parse_keywords({"NOT", "MATERIALIZED"})) {
    cte.materialized = false;
  }
  TRY(expect(TokenKind::LParen, "("));
  ASSIGN_OR_RETURN(auto query, parse_query());
  cte.query = Box<Query>(std::move(query));
  TRY(expect(TokenKind::RParen, ")"));
  return cte;
}

// A word that begins a clause of another dialect rather than naming an alias:
// PREWHERE, SORT / CLUSTER / DISTRIBUTE / CONNECT BY, START WITH, SETTINGS name =, and
// FORMAT name at the end of a query.
bool Parser::foreign_clause_ahead(std::size_t ahead) const {
  // Tests by lookahead alone, so a word that turns out to be an alias is still there to be read.
  // Apart from PREWHERE, each word needs its companions: in SELECT a sort FROM t no BY follows,
  // and sort remains usable as an alias.
  if (peek_keyword("PREWHERE", ahead)) return true;
  if ((peek_keyword("SORT", ahead) || peek_keyword("CLUSTER", ahead) ||
       peek_keyword("DISTRIBUTE", ahead) || peek_keyword("CONNECT", ahead)) &&
      peek_keyword("BY", ahead + 1)) {
    return true;
  }
  if (peek_keyword("START", ahead) && peek_keyword("WITH", ahead + 1)) return true;
  if (peek_keyword("SETTINGS", ahead) && peek_kind(TokenKind::Word, ahead + 1) &&
      peek(ahead + 2).is_op("=")) {
    return true;
  }
  // FORMAT needs both a name and the end of the query after it. In SELECT a format FROM t the word
  // FROM is followed by t and not by an end, so format is an alias; in FROM t FORMAT JSON the
  // input ends there and it is the clause.
  return peek_keyword("FORMAT", ahead) && peek_kind(TokenKind::Word, ahead + 1) &&
         (peek_kind(TokenKind::Eof, ahead + 2) || peek_kind(TokenKind::Semicolon, ahead + 2) ||
          peek_kind(TokenKind::RParen, ahead + 2) || pipe_operator_at(ahead + 2));
}

Parser::Status Parser::skip_parenthesized() {
  TRY(expect(TokenKind::LParen, "("));
  return skip_to_closing_paren();
}

// Consumes tokens up to and including the parenthesis that closes the one already read.
Parser::Status Parser::skip_to_closing_paren() {
  // depth starts at 1 for the parenthesis the caller consumed. For (a, (b)) it goes 1, 2, 1, 0,
  // and the last parenthesis is consumed before the loop ends. End of input is an error here,
  // which also keeps the loop from running on when a parenthesis is not closed.
  for (std::size_t depth = 1; depth > 0;) {
    const Token& token = peek();
    if (token.kind == TokenKind::Eof) return std::unexpected(expected(")"));
    if (token.kind == TokenKind::LParen) ++depth;
    if (token.kind == TokenKind::RParen) --depth;
    next();
  }
  return {};
}

// Skips to the end of the current query and leaves the ending token unread. A closing parenthesis
// at depth 0 belongs to whoever opened the query, and that caller still expects to consume it.
void Parser::skip_to_query_end() {
  for (std::size_t depth = 0; !peek_kind(TokenKind::Eof) && !peek_kind(TokenKind::Semicolon);) {
    if (peek_kind(TokenKind::RParen)) {
      if (depth == 0) return;
      --depth;
    } else if (peek_kind(TokenKind::LParen)) {
      ++depth;
    }
    next();
  }
}

// Distinguishes the pipe syntax, as in FROM t |> WHERE a, from a binary operator spelled the same
// way, by the word after it and what follows that word.
bool Parser::pipe_operator_at(std::size_t ahead) const {
  if (!peek(ahead).is_op("|>") || !peek_kind(TokenKind::Word, ahead + 1)) return false;
  std::size_t name = ahead + 1;
  auto any_of = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return peek_keyword(word, name); });
  };
  // A reserved word is no operand of a binary |>, so it can only name the operator.
  if (any_of({"AS", "CROSS", "DISTINCT", "EXCEPT", "INNER", "INTERSECT", "JOIN", "LIMIT", "ORDER",
              "SELECT", "SET", "UNION", "WHERE", "WINDOW"})) {
    return true;
  }
  // Any other name is the operator only where what the operator takes follows it; else
  // it is a column: a |> aggregate FROM t.
  if (any_of({"FULL", "LEFT", "RIGHT"})) {
    return peek_keyword("JOIN", name + 1) || peek_keyword("OUTER", name + 1);
  }
  if (any_of({"PIVOT", "UNPIVOT"})) return peek_kind(TokenKind::LParen, name + 1);
  if (peek_keyword("AGGREGATE", name) && peek_keyword("GROUP", name + 1)) return true;
  // Passing false matters: foreign_clause_ahead itself asks pipe_operator_at about the token after
  // FORMAT name, so including foreign clauses here would make the two lookaheads call each other.
  return any_of({"AGGREGATE", "CALL", "DROP", "EXTEND", "RENAME", "TABLESAMPLE"}) &&
         operand_starts_at(name + 1, false);
}

// True when the token at `ahead` can begin an operand. Operators give false, even those that could
// be a sign: sql_cache - 1 is therefore read as a subtraction and not as a modifier before -1.
// `foreign_clauses` chooses whether words that open another dialect's clause are ruled out as
// well.
bool Parser::operand_starts_at(std::size_t ahead, bool foreign_clauses) const {
  const Token& token = peek(ahead);
  switch (token.kind) {
    case TokenKind::Word:
      return !clause_word_at(ahead) && !(foreign_clauses && foreign_clause_ahead(ahead));
    case TokenKind::QuotedIdent:
    case TokenKind::Number:
    case TokenKind::String:
    case TokenKind::Placeholder:
    case TokenKind::LParen:
      return true;
    default:
      return false;
  }
}

// True when a word continues or ends the surrounding text instead of naming something: a reserved
// word, an infix operator, a current ending word, or one of the words below that depend on what
// follows. Quoted names give false, so quoting frees a word for use as a name.
bool Parser::clause_word_at(std::size_t ahead) const {
  const Token& token = peek(ahead);
  if (token.kind != TokenKind::Word) return false;
  const std::string& w = token.text;
  if (is_reserved_for_identifier(w) || precedence_at(ahead) != 0) return true;
  // These words come from the EndingWords scope in force, so the same token may answer differently
  // in a LIMIT count, a frame bound or elsewhere.
  for (std::string_view end : ending_words_) {
    if (word_is(w, end)) return true;
  }
  if (word_is(w, "ESCAPE") || word_is(w, "QUALIFY") || word_is(w, "DO")) return true;
  if (word_is(w, "NULLS"))
    return peek_keyword("FIRST", ahead + 1) || peek_keyword("LAST", ahead + 1);
  // IGNORE and RESPECT matter just before NULLS; in other places they can be ordinary names.
  if (word_is(w, "IGNORE") || word_is(w, "RESPECT")) return peek_keyword("NULLS", ahead + 1);
  // NOT NULL is a column option where the precedence leaves it out of an expression.
  if (word_is(w, "NOT")) return peek_keyword("NULL", ahead + 1);
  // MINUS is a set operator when a query follows, directly or behind one parenthesis, as in MINUS
  // SELECT or MINUS (SELECT. Otherwise it can be a column name.
  if (word_is(w, "MINUS")) {
    return query_starts_here(ahead + 1) ||
           (peek_kind(TokenKind::LParen, ahead + 1) && query_starts_here(ahead + 2));
  }
  return false;
}

// name = value, ... after SETTINGS.
Parser::Status Parser::parse_settings_list() {
  // Checks the syntax of each pair and keeps nothing; the callers set their own flag. The equals
  // sign is consumed here, between name and value, so the value alone is parsed as an expression.
  // At least one pair is required.
  do {
    ASSIGN_OR_RETURN(auto name, parse_identifier());
    (void)name;
    if (!consume_op("=")) return std::unexpected(expected("="));
    ASSIGN_OR_RETURN(auto value, parse_expr());
    (void)value;
  } while (consume(TokenKind::Comma));
  return {};
}

}  // namespace keldorn::sql::parser
