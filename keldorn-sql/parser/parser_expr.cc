// Expressions: the Pratt loop, prefix forms and infix forms.
#include "keldorn-base/try.h"
#include "keldorn-sql/parser/keywords.h"
#include "keldorn-sql/parser/parser.h"
#include "keldorn-sql/parser/precedence.h"
#include "keldorn-sql/parser/sql_text.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql::parser {

namespace {

// Takes the node by value and moves it on, so a call site can hand over either a temporary or a
// local it has finished with.
template <typename Node>
Expr make(Node node) {
  return make_expr(std::move(node));
}

ExprBox box(Expr e) {
  return ExprBox(std::move(e));
}

// There is no default case. The return after the switch covers a value outside the listed kinds
// and treats it as a plain string.
LiteralKind literal_kind(StringKind kind) {
  switch (kind) {
    case StringKind::SingleQuoted:
      return LiteralKind::String;
    case StringKind::Dollar:
      return LiteralKind::DollarString;
    case StringKind::Escape:
      return LiteralKind::EscapeString;
    case StringKind::National:
      return LiteralKind::NationalString;
    case StringKind::Hex:
      return LiteralKind::HexString;
    case StringKind::Bit:
      return LiteralKind::BitString;
    case StringKind::Unicode:
      return LiteralKind::UnicodeString;
  }
  return LiteralKind::String;
}

// Clears a context flag (a column definition, a subscript) for a parenthesised
// sub-construct, or sets one for the construct that opens it.
class NormalContext {
 public:
  // Keeps a reference to the parser's flag together with the value it had, so the flag must
  // outlive the guard.
  explicit NormalContext(bool& flag, bool value = false) : flag_(flag), saved_(flag) {
    flag_ = value;
  }
  // The old value comes back on every way out of the scope, including the early returns inside
  // ASSIGN_OR_RETURN and TRY. Guards nested on the same flag unwind in reverse order, so each one
  // restores what it found.
  ~NormalContext() { flag_ = saved_; }
  // A copy would restore the saved value a second time, at the end of some other scope.
  NormalContext(const NormalContext&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

// Matches the word that completes a two-token operator: parse_infix joins @? or @@ with a
// following _tz.
bool is_tz_word(const Token& token) {
  return token.kind == TokenKind::Word && token.text.size() == 3 && word_is(token.text, "_TZ");
}

// Covers the forms that need just a kind, operands and a negation. Forms that also carry names or
// a word fill in a ForeignExpr themselves.
Expr foreign(ForeignExpr::Kind kind, ExprList operands, bool negated = false) {
  ForeignExpr f;
  f.kind = kind;
  f.negated = negated;
  f.operands = std::move(operands);
  return make(std::move(f));
}

// Builds the list by moving, where a braced initializer list would copy its elements. The
// arguments are pushed from left to right, so operand order is argument order. An lvalue passed
// here is moved from too.
template <typename... E>
ExprList exprs(E&&... e) {
  ExprList list;
  (list.push_back(std::move(e)), ...);
  return list;
}

}  // namespace

// Level 0 is the loosest bound: the expression runs on until next_precedence reports 0 for a token
// that cannot continue it.
Parser::Result<Expr> Parser::parse_expr() {
  return parse_subexpr(0);
}

// The Pratt loop. It reads one prefix form, then keeps folding infix operators onto it while they
// bind more tightly than the given level. For a - b - c, the right operand of the first minus is
// read at minus's own level, so the second minus ends it, and the outer loop builds (a - b) - c.
Parser::Result<Expr> Parser::parse_subexpr(int precedence) {
  // Nested operands come back through this method, so the guard is held until the whole operand is
  // read. parse_dictionary takes one of its own because its keys go straight to parse_prefix.
  ASSIGN_OR_RETURN(auto guard, enter());
  // Recursion here is as deep as the nesting of the input, so the body runs under the stack
  // headroom helper.
  return platform::with_stack_headroom([&]() -> Result<Expr> {
    ASSIGN_OR_RETURN(auto expr, parse_prefix());
    while (true) {
      int next_prec = next_precedence();
      // Equality stops the loop as well, which is what makes operators of one level group to the
      // left. A 0 stops it even at the outermost level.
      if (precedence >= next_prec) break;
      // expr is moved away before the result is known. A failure returns at once, so the emptied
      // value is never read.
      ASSIGN_OR_RETURN(auto combined, parse_infix(std::move(expr), next_prec));
      expr = std::move(combined);
    }
    return expr;
  });
}

int Parser::next_precedence() const {
  return precedence_at(0);
}

// Only looks and consumes nothing. A result of 0 means that the token does not continue an
// expression, so the loop ends and the caller gets to see the token. Each word given a level here
// needs a matching branch in parse_infix.
int Parser::precedence_at(std::size_t ahead) const {
  const Token& token = peek(ahead);
  switch (token.kind) {
    case TokenKind::Period:
      return prec::kPeriod;
    case TokenKind::DoubleColon:
      return prec::kDoubleColon;
    case TokenKind::LBracket:
      return prec::kBracket;
    case TokenKind::Colon:
      // The generic dialect reads a:b as a path into a; this dialect reads no colon here.
      return dialect_ == Dialect::Generic && !in_subscript_ ? prec::kDoubleColon : 0;
    case TokenKind::Operator:
      // The operator <#> arrives as two tokens, < and #>. It is given its level here as a pair,
      // and parse_infix joins the two under the same test.
      if (dialect_ == Dialect::Keldorn && token.text == "<" && peek(ahead + 1).is_op("#>")) {
        return prec::kComparison;
      }
      // Neither a named argument's arrow nor a pipe operator is a binary operator, so both end the
      // expression before them.
      if (token.text == "=>" || pipe_operator_at(ahead)) return 0;
      return prec::binary_operator(token.text);
    case TokenKind::Word: {
      const std::string& w = token.text;
      // In a column definition the word is left unread, so that the definition's own parser can
      // take it as a clause of the column.
      if (word_is(w, "COLLATE")) return in_column_definition_ ? 0 : prec::kCollate;
      // AT counts as an operator only with TIME ZONE behind it. Otherwise it stays available to
      // the caller, for instance as an alias.
      if (word_is(w, "AT")) {
        return peek_keyword("TIME", ahead + 1) && peek_keyword("ZONE", ahead + 2)
                   ? prec::kAtTimeZone
                   : 0;
      }
      if (word_is(w, "DIV")) return prec::kMulDiv;
      if (word_is(w, "XOR")) return prec::kXor;
      if (word_is(w, "BETWEEN") || word_is(w, "ILIKE") || word_is(w, "IN") || word_is(w, "LIKE") ||
          word_is(w, "SIMILAR")) {
        return prec::kBetweenLike;
      }
      // NOT after an operand is infix only when the next word completes a negated operator. The
      // words accepted here must agree with those parse_infix handles after it has consumed NOT.
      if (word_is(w, "NOT")) {
        if (peek_keyword("BETWEEN", ahead + 1) || peek_keyword("ILIKE", ahead + 1) ||
            peek_keyword("IN", ahead + 1) || peek_keyword("LIKE", ahead + 1) ||
            peek_keyword("SIMILAR", ahead + 1)) {
          return prec::kBetweenLike;
        }
        // In a column definition such as DEFAULT 1 NOT NULL, the words are a constraint and not a
        // test of the value 1, so the default expression has to stop before them.
        if (peek_keyword("NULL", ahead + 1)) return in_column_definition_ ? 0 : prec::kIs;
        // These words may also be ordinary names, so an operand is required after them, at ahead +
        // 2 because NOT and the word itself come first.
        if ((peek_keyword("MATCH", ahead + 1) || peek_keyword("REGEXP", ahead + 1) ||
             peek_keyword("RLIKE", ahead + 1)) &&
            operand_starts_at(ahead + 2)) {
          return prec::kBetweenLike;
        }
        if (peek_keyword("MEMBER", ahead + 1) && peek_keyword("OF", ahead + 2)) {
          return prec::kBetweenLike;
        }
        return 0;
      }
      if (word_is(w, "IS") || word_is(w, "NOTNULL") || word_is(w, "ISNULL")) return prec::kIs;
      if (word_is(w, "AND")) return prec::kAnd;
      if (word_is(w, "OR")) return prec::kOr;
      // Operators of other dialects, which the conversion refuses. Where no operand
      // follows, the word is an alias.
      if (word_is(w, "MATCH") || word_is(w, "OVERLAPS") || word_is(w, "REGEXP") ||
          word_is(w, "RLIKE")) {
        return operand_starts_at(ahead + 1) ? prec::kBetweenLike : 0;
      }
      if (word_is(w, "MEMBER")) return peek_keyword("OF", ahead + 1) ? prec::kBetweenLike : 0;
      // OPERATOR(name), which the conversion refuses by its spelling.
      if (word_is(w, "OPERATOR")) {
        return peek_kind(TokenKind::LParen, ahead + 1) ? prec::kBetweenLike : 0;
      }
      return 0;
    }
    default:
      return 0;
  }
}

// Consumes the operator and combines left with whatever follows. The precedence must be the level
// next_precedence gave for this same operator: passed on as the bound of the right operand, it
// yields left grouping.
Parser::Result<Expr> Parser::parse_infix(Expr left, int precedence) {
  Token token = next();
  switch (token.kind) {
    case TokenKind::Operator: {
      std::string op = token.text;
      // Where no operand follows, ! is the postfix factorial.
      if (op == "!" && !operand_starts_at(0)) {
        return make(UnaryOp{op, box(std::move(left)), true});
      }
      // Joins operators that arrive as two tokens: < and #> become <#>, and @? followed by _tz
      // becomes @?_tz. The suffix is written in lower case however the source spelled it.
      if (dialect_ == Dialect::Keldorn) {
        if (op == "<" && peek().is_op("#>")) {
          next();
          op = "<#>";
        } else if ((op == "@?" || op == "@@") && is_tz_word(peek())) {
          next();
          op += "_tz";
        }
      }
      // The parenthesis is part of the test, so without it the word is left to be read as an
      // ordinary right operand. These words qualify the operator before them, which is why they
      // are handled here and not as a prefix form.
      if ((peek_keyword("ANY") || peek_keyword("SOME") || peek_keyword("ALL")) &&
          peek_kind(TokenKind::LParen, 1)) {
        Quantified q;
        q.quantifier = peek_keyword("ANY")    ? Quantifier::Any
                       : peek_keyword("SOME") ? Quantifier::Some
                                              : Quantifier::All;
        // Steps over the quantifier and its opening parenthesis, both already checked by
        // lookahead.
        next();
        next();
        NormalContext normal(in_column_definition_);
        if (query_starts_here()) {
          ASSIGN_OR_RETURN(auto query, parse_query());
          // A query is wrapped as a Subquery expression, so the right side of a Quantified is an
          // expression in both cases.
          q.right = box(make(Subquery{Box<Query>(std::move(query))}));
        } else {
          ASSIGN_OR_RETURN(auto right, parse_expr());
          q.right = box(std::move(right));
        }
        TRY(expect(TokenKind::RParen, ")"));
        q.left = box(std::move(left));
        q.op = std::move(op);
        return make(std::move(q));
      }
      ASSIGN_OR_RETURN(auto right, parse_subexpr(precedence));
      return make(BinaryOp{box(std::move(left)), std::move(op), box(std::move(right))});
    }
    case TokenKind::DoubleColon: {
      // The right side is a type and not an operand, so no precedence is involved. In x::a::b the
      // loop in parse_subexpr comes back for the second cast.
      ASSIGN_OR_RETURN(auto type, parse_data_type());
      return make(Cast{box(std::move(left)), std::move(type), CastKind::DoubleColon});
    }
    case TokenKind::LBracket:
      return parse_subscript(std::move(left));
    // Field access on a value, as in (a).b or f(x).b. Dotted plain names do not get here, because
    // parse_word_prefix takes their periods itself.
    case TokenKind::Period: {
      ASSIGN_OR_RETURN(auto field, parse_identifier());
      return make(FieldAccess{box(std::move(left)), std::move(field)});
    }
    case TokenKind::Colon: {
      // The path is read at the colon's own level, so a:b:c becomes an access to c on the result
      // of a:b.
      ASSIGN_OR_RETURN(auto path, parse_subexpr(precedence));
      return foreign(ForeignExpr::Kind::JsonAccess, exprs(std::move(left), std::move(path)));
    }
    case TokenKind::Word:
      break;
    default:
      return std::unexpected(expected("an operator", token));
  }
  // A reference into token and not a copy. After the NOT branch replaces token, it shows the word
  // that followed NOT.
  const std::string& w = token.text;
  if (word_is(w, "AND") || word_is(w, "OR") || word_is(w, "XOR") || word_is(w, "DIV")) {
    ASSIGN_OR_RETURN(auto right, parse_subexpr(precedence));
    // The word is stored in upper case, so and and AND give the same operator text.
    return make(BinaryOp{box(std::move(left)), ascii_upper(w), box(std::move(right))});
  }
  if (word_is(w, "IS")) return parse_is(std::move(left));
  if (word_is(w, "OPERATOR")) {
    // OPERATOR([schema.]op): the whole spelling is the operator's text.
    TRY(expect(TokenKind::LParen, "("));
    std::string op = "OPERATOR(";
    while (peek_kind(TokenKind::Word) && peek_kind(TokenKind::Period, 1)) {
      op += next().text;
      next();
      op.push_back('.');
    }
    if (!peek_kind(TokenKind::Operator)) return std::unexpected(expected("an operator"));
    op += next().text;
    TRY(expect(TokenKind::RParen, ")"));
    op.push_back(')');
    ASSIGN_OR_RETURN(auto right, parse_subexpr(precedence));
    return make(BinaryOp{box(std::move(left)), std::move(op), box(std::move(right))});
  }
  // The one-word forms give the same node as IS NOT NULL and IS NULL, so later code has a single
  // shape to handle.
  if (word_is(w, "NOTNULL")) return make(IsTest{box(std::move(left)), IsKind::Null, true});
  if (word_is(w, "ISNULL")) return make(IsTest{box(std::move(left)), IsKind::Null, false});
  bool negated = false;
  // precedence_at has already checked what follows NOT. Either NULL completes the test here, or
  // the next token is the operator word to be negated, and it takes the place of NOT in token for
  // the branches below.
  if (word_is(w, "NOT")) {
    if (parse_keyword("NULL")) return make(IsTest{box(std::move(left)), IsKind::Null, true});
    negated = true;
    token = next();
  }
  if (word_is(token.text, "BETWEEN")) return parse_between(std::move(left), negated);
  if (word_is(token.text, "IN")) return parse_in(std::move(left), negated);
  if (word_is(token.text, "LIKE")) return parse_like(std::move(left), LikeKind::Like, negated);
  if (word_is(token.text, "ILIKE")) return parse_like(std::move(left), LikeKind::ILike, negated);
  if (word_is(token.text, "SIMILAR")) {
    // precedence_at accepts SIMILAR on its own, so a missing TO is reported here as an error and
    // the word is not taken as an alias.
    TRY(expect_keyword("TO"));
    return parse_like(std::move(left), LikeKind::SimilarTo, negated);
  }
  // BinaryOp is built without a negation flag, so the negation goes into the operator's text as
  // NOT MATCH. OVERLAPS has no negated form, which matches the words precedence_at allows after
  // NOT.
  if (word_is(token.text, "MATCH") || (!negated && word_is(token.text, "OVERLAPS"))) {
    ASSIGN_OR_RETURN(auto right, parse_subexpr(precedence));
    std::string op = negated ? "NOT MATCH" : ascii_upper(token.text);
    return make(BinaryOp{box(std::move(left)), std::move(op), box(std::move(right))});
  }
  if (word_is(token.text, "REGEXP") || word_is(token.text, "RLIKE")) {
    // Uses the level precedence_at gives REGEXP and RLIKE, with or without NOT, so another
    // operator of that level applies to the finished match and not to the pattern.
    ASSIGN_OR_RETURN(auto pattern, parse_subexpr(prec::kBetweenLike));
    auto kind =
        word_is(token.text, "REGEXP") ? ForeignExpr::Kind::Regexp : ForeignExpr::Kind::RLike;
    return foreign(kind, exprs(std::move(left), std::move(pattern)), negated);
  }
  if (word_is(token.text, "MEMBER")) {
    TRY(expect_keyword("OF"));
    TRY(expect(TokenKind::LParen, "("));
    // The parentheses start a fresh context: inside them NOT NULL is a test and a colon can be a
    // path again, whatever construct surrounds the operator.
    NormalContext normal(in_column_definition_);
    NormalContext plain(in_subscript_);
    ASSIGN_OR_RETURN(auto array, parse_expr());
    TRY(expect(TokenKind::RParen, ")"));
    return foreign(ForeignExpr::Kind::MemberOf, exprs(std::move(left), std::move(array)), negated);
  }
  if (word_is(token.text, "AT")) {
    TRY(expect_keyword("TIME"));
    TRY(expect_keyword("ZONE"));
    // The bound is the operator's own level, so in t AT TIME ZONE 'a' AT TIME ZONE 'b' the second
    // conversion applies to the result of the first.
    ASSIGN_OR_RETURN(auto zone, parse_subexpr(prec::kAtTimeZone));
    return make(AtTimeZone{box(std::move(left)), box(std::move(zone))});
  }
  if (word_is(token.text, "COLLATE")) {
    ASSIGN_OR_RETURN(auto name, parse_object_name());
    return make(Collate{box(std::move(left)), std::move(name)});
  }
  // precedence_at gives a nonzero level only to words with a branch above, so reaching this point
  // through parse_subexpr means that the two methods have drifted apart.
  return std::unexpected(expected("an operator", token));
}

// Runs after IS is consumed. An optional NOT is read once, up front, and carried into whichever
// test follows.
Parser::Result<Expr> Parser::parse_is(Expr left) {
  bool negated = parse_keyword("NOT");
  if (parse_keyword("NULL")) return make(IsTest{box(std::move(left)), IsKind::Null, negated});
  if (parse_keyword("TRUE")) return make(IsTest{box(std::move(left)), IsKind::True, negated});
  if (parse_keyword("FALSE")) return make(IsTest{box(std::move(left)), IsKind::False, negated});
  if (parse_keyword("UNKNOWN")) {
    return make(IsTest{box(std::move(left)), IsKind::Unknown, negated});
  }
  if (parse_keywords({"DISTINCT", "FROM"})) {
    // Reading at the level of IS ends the right operand before a second IS, so a IS DISTINCT FROM
    // b IS NULL tests the whole comparison for null.
    ASSIGN_OR_RETURN(auto right, parse_subexpr(prec::kIs));
    return make(IsDistinctFrom{box(std::move(left)), box(std::move(right)), negated});
  }
  // IS [NOT] [NFC | NFD | NFKC | NFKD] NORMALIZED.
  std::string form;
  // The form's name is consumed only when NORMALIZED follows it. With no form given, the word in
  // the node stays empty.
  if ((peek_keyword("NFC") || peek_keyword("NFD") || peek_keyword("NFKC") ||
       peek_keyword("NFKD")) &&
      peek_keyword("NORMALIZED", 1)) {
    form = ascii_upper(next().text);
  }
  if (parse_keyword("NORMALIZED")) {
    ForeignExpr f;
    f.kind = ForeignExpr::Kind::IsNormalized;
    f.negated = negated;
    f.operands.push_back(std::move(left));
    f.word = std::move(form);
    return make(std::move(f));
  }
  return std::unexpected(expected("NULL, TRUE, FALSE, UNKNOWN or DISTINCT FROM after IS"));
}

// Runs after IN, and after NOT if there was one. Three shapes are told apart by lookahead:
// UNNEST(array), a parenthesised query and a parenthesised list. The column definition flag is
// cleared because NOT NULL inside the parentheses is a test and not a constraint.
Parser::Result<Expr> Parser::parse_in(Expr left, bool negated) {
  NormalContext normal(in_column_definition_);
  if (peek_keyword("UNNEST") && peek_kind(TokenKind::LParen, 1)) {
    next();
    next();
    ASSIGN_OR_RETURN(auto array, parse_expr());
    TRY(expect(TokenKind::RParen, ")"));
    // The last field marks the UNNEST form. The list then holds a single element, the array
    // expression itself, and must not be read as a list of one value to compare with.
    InList in{box(std::move(left)), {}, negated, true};
    in.list.push_back(std::move(array));
    return make(std::move(in));
  }
  TRY(expect(TokenKind::LParen, "("));
  if (query_starts_here()) {
    ASSIGN_OR_RETURN(auto query, parse_query());
    TRY(expect(TokenKind::RParen, ")"));
    return make(InSubquery{box(std::move(left)), Box<Query>(std::move(query)), negated});
  }
  InList in{box(std::move(left)), {}, negated};
  // An empty list, x IN (), is accepted and leaves the node's list empty. It is caught here
  // because parse_expr_list needs at least one item.
  if (!consume(TokenKind::RParen)) {
    ASSIGN_OR_RETURN(auto list, parse_expr_list());
    in.list = std::move(list);
    TRY(expect(TokenKind::RParen, ")"));
  }
  return make(std::move(in));
}

// Both bounds are read at kBetweenLike, which has to lie above the level of AND. In x BETWEEN 1
// AND 5 AND y, the low bound stops at the first AND, which is consumed here. The high bound stops
// at the second, which is left for the outer loop as a logical AND.
Parser::Result<Expr> Parser::parse_between(Expr left, bool negated) {
  ASSIGN_OR_RETURN(auto low, parse_subexpr(prec::kBetweenLike));
  TRY(expect_keyword("AND"));
  ASSIGN_OR_RETURN(auto high, parse_subexpr(prec::kBetweenLike));
  return make(Between{box(std::move(left)), box(std::move(low)), box(std::move(high)), negated});
}

// Shared by LIKE, ILIKE and SIMILAR TO, which differ only in kind. The pattern ends at ESCAPE
// because precedence_at gives that word 0. Without an ESCAPE clause the escape field stays empty.
Parser::Result<Expr> Parser::parse_like(Expr left, LikeKind kind, bool negated) {
  ASSIGN_OR_RETURN(auto pattern, parse_subexpr(prec::kBetweenLike));
  Like like{box(std::move(left)), kind, negated, box(std::move(pattern)), {}};
  if (parse_keyword("ESCAPE")) {
    ASSIGN_OR_RETURN(auto escape, parse_subexpr(prec::kBetweenLike));
    like.escape = box(std::move(escape));
  }
  return make(std::move(like));
}

// Runs after the opening bracket is consumed and reads [i], [l:u], [l:], [:u] or [:]. For a[1:2],
// index is 1, slice becomes true and upper is 2. With a lone index, slice is left alone, so slice
// is what tells a[1] from a[1:].
Parser::Result<Expr> Parser::parse_subscript(Expr left) {
  Subscript sub;
  sub.expr = box(std::move(left));
  NormalContext normal(in_column_definition_);
  // Keeps a colon after the lower bound from being read as a path in the generic dialect, where
  // 1:2 would otherwise become one expression and the slice would be lost.
  NormalContext slice(in_subscript_, true);
  // A leading colon means that there is no lower bound. It has to be tested before parse_expr,
  // since in the generic dialect parse_prefix would read :n as a placeholder.
  if (!peek_kind(TokenKind::Colon)) {
    ASSIGN_OR_RETURN(auto index, parse_expr());
    sub.index = box(std::move(index));
  }
  if (consume(TokenKind::Colon)) {
    sub.slice = true;
    if (!peek_kind(TokenKind::RBracket)) {
      ASSIGN_OR_RETURN(auto upper, parse_expr());
      sub.upper = box(std::move(upper));
    }
  } else if (!sub.index) {
    return std::unexpected(expected("an expression"));
  }
  TRY(expect(TokenKind::RBracket, "]"));
  return make(std::move(sub));
}

// Reads one or more items and leaves the closing token to the caller. Callers that allow an empty
// list test for the closing token first.
Parser::Result<ExprList> Parser::parse_expr_list() {
  ExprList list;
  do {
    // A number that a comma or the closing parenthesis follows is its literal, taken
    // without the descent through every precedence level that would find the same: long
    // lists of ids are written so, one such item after another.
    if (peek_kind(TokenKind::Number) &&
        (peek_kind(TokenKind::Comma, 1) || peek_kind(TokenKind::RParen, 1))) {
      list.push_back(make(Literal{LiteralKind::Number, next().text, {}}));
      // In a do-while loop, continue jumps to the condition, so the comma after the number is
      // still consumed there.
      continue;
    }
    ASSIGN_OR_RETURN(auto e, parse_expr());
    list.push_back(std::move(e));
  } while (consume(TokenKind::Comma));
  return list;
}

// Accepts the token kinds and words that parse_literal can read. A signed number such as -1 begins
// with an operator and is therefore not a literal here.
bool Parser::peek_literal() const {
  const Token& t = peek();
  return t.kind == TokenKind::Number || t.kind == TokenKind::String ||
         (t.kind == TokenKind::Word &&
          (word_is(t.text, "TRUE") || word_is(t.text, "FALSE") || word_is(t.text, "NULL")));
}

// Consumes a token only on success. t is a reference that is still read after next(), so this
// relies on next() leaving the consumed token in place.
Parser::Result<Literal> Parser::parse_literal() {
  const Token& t = peek();
  if (t.kind == TokenKind::Number) {
    next();
    return Literal{LiteralKind::Number, t.text, {}};
  }
  if (t.kind == TokenKind::String) {
    next();
    return Literal{literal_kind(t.string_kind), t.text, t.tag};
  }
  if (t.kind == TokenKind::Word) {
    if (word_is(t.text, "TRUE") || word_is(t.text, "FALSE")) {
      next();
      // Stored in upper case, so true and TRUE give the same literal text.
      return Literal{LiteralKind::Boolean, ascii_upper(t.text), {}};
    }
    if (word_is(t.text, "NULL")) {
      next();
      return Literal{LiteralKind::Null, "NULL", {}};
    }
  }
  return std::unexpected(expected("a literal value"));
}

// Reads one operand along with any prefix operators, but no infix operator after it; that is the
// work of parse_subexpr. parse_interval and parse_dictionary call it directly for exactly that
// reason.
Parser::Result<Expr> Parser::parse_prefix() {
  const Token& token = peek();
  switch (token.kind) {
    case TokenKind::Word:
    case TokenKind::QuotedIdent:
      return parse_word_prefix();
    case TokenKind::Number:
    case TokenKind::String: {
      ASSIGN_OR_RETURN(auto literal, parse_literal());
      return make(std::move(literal));
    }
    case TokenKind::Placeholder:
      next();
      return make(Placeholder{token.text});
    case TokenKind::Colon:
      // :name, written without a space, is a placeholder of the generic dialect.
      if (dialect_ == Dialect::Generic && peek_kind(TokenKind::Word, 1) &&
          peek(1).offset == token.offset + 1) {
        next();
        std::string text = ":" + next().text;
        return make(Placeholder{std::move(text)});
      }
      break;
    case TokenKind::LParen:
      return parse_paren_prefix();
    case TokenKind::LBracket:
      return parse_array_elems(false);
    case TokenKind::LBrace:
      return parse_dictionary(false);
    case TokenKind::Operator: {
      const std::string& op = token.text;
      // A star where an operand is due is a wildcard. After an operand, the same token reaches
      // parse_infix and is a binary operator.
      if (op == "*") {
        next();
        return foreign(ForeignExpr::Kind::Wildcard, {});
      }
      // The generic dialect reads ? where an operand is due as a placeholder.
      if (dialect_ == Dialect::Generic && op == "?") {
        next();
        return make(Placeholder{"?"});
      }
      // Several of these spellings also occur between operands or after one. Position decides:
      // they are prefix operators only because parse_prefix sees them where an operand is due.
      if (op == "-" || op == "+" || op == "~" || op == "|/" || op == "||/" || op == "@" ||
          op == "!" || op == "!!" || op == "@-@" || op == "@@" || op == "#" || op == "?-" ||
          op == "?|") {
        next();
        // The operand is read at the sign's level, so operators that bind more tightly are taken
        // into it and looser ones apply to the signed result.
        ASSIGN_OR_RETURN(auto operand, parse_subexpr(prec::kUnarySign));
        return make(UnaryOp{op, box(std::move(operand))});
      }
      break;
    }
    default:
      break;
  }
  return std::unexpected(expected("an expression"));
}

// Tries the special forms first and falls through to a plain name or a function call. Most of the
// special forms also require the token that must follow the word, so a column called date or
// position still reaches the name path. The order matters, since the general path would accept
// many of these words as function names.
Parser::Result<Expr> Parser::parse_word_prefix() {
  const Token& token = peek();
  // name => value: a named argument, here outside a call's argument list.
  if (peek(1).is_op("=>")) {
    ForeignExpr f;
    f.kind = ForeignExpr::Kind::NamedArgument;
    ASSIGN_OR_RETURN(auto name, parse_identifier());
    f.names.emplace_back(std::move(name));
    next();
    ASSIGN_OR_RETURN(auto value, parse_expr());
    f.operands.push_back(std::move(value));
    return make(std::move(f));
  }
  if (token.kind == TokenKind::Word) {
    const std::string& w = token.text;
    // True when an opening parenthesis directly follows the word. The branches that use it rely on
    // this when they step over two tokens unchecked.
    bool call = peek_kind(TokenKind::LParen, 1);
    if (word_is(w, "TRUE") || word_is(w, "FALSE") || word_is(w, "NULL")) {
      ASSIGN_OR_RETURN(auto literal, parse_literal());
      return make(std::move(literal));
    }
    if (word_is(w, "NOT")) {
      next();
      // NOT EXISTS (...) becomes a single Exists node with its negation set, not a NOT wrapped
      // around an Exists.
      if (peek_keyword("EXISTS") && peek_kind(TokenKind::LParen, 1)) {
        next();
        next();
        NormalContext normal(in_column_definition_);
        ASSIGN_OR_RETURN(auto query, parse_query());
        TRY(expect(TokenKind::RParen, ")"));
        return make(Exists{Box<Query>(std::move(query)), true});
      }
      ASSIGN_OR_RETURN(auto operand, parse_subexpr(prec::kUnaryNot));
      return make(UnaryOp{"NOT", box(std::move(operand))});
    }
    if (word_is(w, "EXISTS") && call) {
      next();
      next();
      NormalContext normal(in_column_definition_);
      ASSIGN_OR_RETURN(auto query, parse_query());
      TRY(expect(TokenKind::RParen, ")"));
      return make(Exists{Box<Query>(std::move(query)), false});
    }
    if (word_is(w, "CASE")) return parse_case();
    // PRIOR marks a column of the parent row, on either side of a CONNECT BY relation.
    if (in_connect_by_ && word_is(w, "PRIOR") && operand_starts_at(1)) {
      next();
      ASSIGN_OR_RETURN(auto operand, parse_subexpr(prec::kUnarySign));
      return make(UnaryOp{"PRIOR", box(std::move(operand))});
    }
    if (call) {
      // The words MATCH, OVERLAY and CONVERT are also plausible function names. The scan looks for
      // the keyword that marks the special syntax, so convert(a, b) goes on to parse_function.
      if (word_is(w, "MATCH") && keyword_in_parens(1, "AGAINST", true)) {
        return parse_match_against();
      }
      if (word_is(w, "OVERLAY") && keyword_in_parens(1, "PLACING", false)) return parse_overlay();
      if (word_is(w, "CONVERT") && keyword_in_parens(1, "USING", false)) {
        return parse_convert_using();
      }
      if (word_is(w, "STRUCT")) return parse_struct();
    }
    if (word_is(w, "MAP") && peek_kind(TokenKind::LBrace, 1)) {
      next();
      return parse_dictionary(true);
    }
    // A character set named before a string: _utf8'x'.
    if (w.size() > 1 && w[0] == '_' && peek_kind(TokenKind::String, 1)) {
      next();
      ForeignExpr f;
      f.kind = ForeignExpr::Kind::IntroducedString;
      f.word = w;
      ASSIGN_OR_RETURN(auto literal, parse_literal());
      f.operands.push_back(make(std::move(literal)));
      return make(std::move(f));
    }
    if (call) {
      if (word_is(w, "CAST")) return parse_cast(CastKind::Cast);
      if (word_is(w, "TRY_CAST")) return parse_cast(CastKind::TryCast);
      if (word_is(w, "SAFE_CAST")) return parse_cast(CastKind::SafeCast);
      if (word_is(w, "EXTRACT")) return parse_extract();
      if (word_is(w, "POSITION")) return parse_position();
      if (word_is(w, "SUBSTRING")) return parse_substring();
      if (word_is(w, "TRIM")) return parse_trim();
      if (word_is(w, "CEIL")) return parse_ceil_floor(true);
      if (word_is(w, "FLOOR")) return parse_ceil_floor(false);
    }
    // Only a token that can begin the interval's value makes this the keyword. Otherwise interval
    // is left to the name path.
    if (word_is(w, "INTERVAL")) {
      TokenKind k = peek(1).kind;
      if (k == TokenKind::String || k == TokenKind::Number || k == TokenKind::Placeholder ||
          k == TokenKind::LParen) {
        return parse_interval();
      }
    }
    if (word_is(w, "ARRAY") && peek_kind(TokenKind::LBracket, 1)) {
      next();
      return parse_array_elems(true);
    }
    bool typed = word_is(w, "DATE") || word_is(w, "TIME") || word_is(w, "TIMESTAMP") ||
                 word_is(w, "TIMESTAMPTZ") || word_is(w, "JSON") || word_is(w, "JSONB");
    if (typed) {
      // Recognises TIME WITH TIME ZONE '...' by position: the type word is at 0, WITH or WITHOUT
      // at 1, TIME at 2, ZONE at 3 and the string at 4. Nothing is consumed until the string is
      // seen, so parse_data_type can read the type from its first word.
      bool zone = (word_is(w, "TIME") || word_is(w, "TIMESTAMP")) &&
                  (peek_keyword("WITH", 1) || peek_keyword("WITHOUT", 1)) &&
                  peek_keyword("TIME", 2) && peek_keyword("ZONE", 3) &&
                  peek_kind(TokenKind::String, 4);
      if (zone || peek_kind(TokenKind::String, 1)) {
        ASSIGN_OR_RETURN(auto type, parse_data_type());
        ASSIGN_OR_RETURN(auto value, parse_literal());
        return make(TypedString{std::move(type), std::move(value)});
      }
    }
    // These words are calls even without parentheses. They become a Function with parens set to
    // false, which keeps the two spellings apart. When a parenthesis follows, the general path
    // reads them like any other call.
    if (!call &&
        (word_is(w, "CURRENT_TIMESTAMP") || word_is(w, "CURRENT_DATE") ||
         word_is(w, "CURRENT_TIME") || word_is(w, "LOCALTIME") || word_is(w, "LOCALTIMESTAMP"))) {
      next();
      Function fn;
      fn.name.parts.push_back(Ident{w, 0});
      fn.parens = false;
      return make(std::move(fn));
    }
  }
  // A possibly qualified name: a column reference or a function call.
  bool reserved = token.kind == TokenKind::Word && is_reserved_for_identifier(token.text) &&
                  !peek_kind(TokenKind::LParen, 1);
  if (reserved) return std::unexpected(expected("an expression"));
  std::vector<Ident> parts;
  ASSIGN_OR_RETURN(auto first, parse_identifier());
  parts.push_back(std::move(first));
  while (peek_kind(TokenKind::Period)) {
    // name.* as an operand.
    if (peek(1).is_op("*")) {
      next();
      next();
      ForeignExpr f;
      f.kind = ForeignExpr::Kind::Wildcard;
      // All the qualifiers read so far become the names, so a.b.* carries a and b and has no
      // operands.
      for (Ident& part : parts) f.names.emplace_back(std::move(part));
      return make(std::move(f));
    }
    // A period with no name behind it is left unread, and parse_subexpr then meets it as an infix
    // token.
    if (!peek_kind(TokenKind::Word, 1) && !peek_kind(TokenKind::QuotedIdent, 1)) break;
    next();
    ASSIGN_OR_RETURN(auto part, parse_identifier());
    parts.push_back(std::move(part));
  }
  // The outer-join marker: a = b(+).
  if (peek_kind(TokenKind::LParen) && peek(1).is_op("+") && peek_kind(TokenKind::RParen, 2)) {
    next();
    next();
    next();
    Expr column = parts.size() == 1 ? make(Identifier{std::move(parts[0])})
                                    : make(CompoundIdentifier{std::move(parts)});
    return foreign(ForeignExpr::Kind::OuterJoin, exprs(std::move(column)));
  }
  if (peek_kind(TokenKind::LParen)) return parse_function(ObjectName{std::move(parts)});
  if (parts.size() == 1) return make(Identifier{std::move(parts[0])});
  return make(CompoundIdentifier{std::move(parts)});
}

// Reads a query, a tuple or a single expression in parentheses. Both context flags are cleared, so
// in the generic dialect a[(b:c)] contains a path although the colon stands within a subscript.
Parser::Result<Expr> Parser::parse_paren_prefix() {
  next();  // (
  NormalContext normal(in_column_definition_);
  NormalContext plain(in_subscript_);
  if (query_starts_here()) {
    ASSIGN_OR_RETURN(auto query, parse_query());
    TRY(expect(TokenKind::RParen, ")"));
    return make(Subquery{Box<Query>(std::move(query))});
  }
  ASSIGN_OR_RETURN(auto first, parse_expr());
  // The comma decides: (1, 2) is a Tuple, while (1) becomes a Nested node that keeps the
  // parentheses visible in the tree.
  if (consume(TokenKind::Comma)) {
    Tuple tuple;
    tuple.elems.push_back(std::move(first));
    ASSIGN_OR_RETURN(auto rest, parse_expr_list());
    for (Expr& e : rest) tuple.elems.push_back(std::move(e));
    TRY(expect(TokenKind::RParen, ")"));
    return make(std::move(tuple));
  }
  TRY(expect(TokenKind::RParen, ")"));
  return make(Nested{box(std::move(first))});
}

// Expects the bracket as the current token, so a caller that saw ARRAY must consume that word
// first. The named flag records whether the word was written. An empty array is allowed.
Parser::Result<Expr> Parser::parse_array_elems(bool named) {
  TRY(expect(TokenKind::LBracket, "["));
  NormalContext normal(in_column_definition_);
  Array array{{}, named};
  if (!consume(TokenKind::RBracket)) {
    ASSIGN_OR_RETURN(auto list, parse_expr_list());
    array.elems = std::move(list);
    TRY(expect(TokenKind::RBracket, "]"));
  }
  return make(std::move(array));
}

// Runs with the opening parenthesis as the current token. Every suffix after the arguments is
// optional, but they are looked for in one fixed order: second parentheses, WITHIN GROUP, FILTER,
// null treatment, OVER. One that is out of order stays unread for the caller.
Parser::Result<Expr> Parser::parse_function(ObjectName name) {
  Function fn;
  fn.name = std::move(name);
  next();  // (
  {
    NormalContext normal(in_column_definition_);
    NormalContext plain(in_subscript_);
    TRY(parse_function_args(fn));
    // In f(1)(2) the second group is skipped without building nodes for it. Only the parametric
    // flag records that it was there.
    if (consume(TokenKind::LParen)) {
      fn.parametric = true;
      TRY(skip_to_closing_paren());
    }
    if (parse_keywords({"WITHIN", "GROUP"})) {
      TRY(expect(TokenKind::LParen, "("));
      TRY(expect_keyword("ORDER"));
      TRY(expect_keyword("BY"));
      ASSIGN_OR_RETURN(auto order, parse_order_by_list());
      fn.within_group = std::move(order);
      TRY(expect(TokenKind::RParen, ")"));
    }
    // Requiring the parenthesis lets a bare filter after a call be something else, such as an
    // alias.
    if (peek_keyword("FILTER") && peek_kind(TokenKind::LParen, 1)) {
      next();
      next();
      TRY(expect_keyword("WHERE"));
      ASSIGN_OR_RETURN(auto filter, parse_expr());
      fn.filter = box(std::move(filter));
      TRY(expect(TokenKind::RParen, ")"));
    }
    // This is the null treatment written after the closing parenthesis. The one inside the
    // argument list is stored separately by parse_function_args.
    if (parse_keywords({"RESPECT", "NULLS"})) {
      fn.null_treatment = NullTreatment::Respect;
    } else if (parse_keywords({"IGNORE", "NULLS"})) {
      fn.null_treatment = NullTreatment::Ignore;
    }
    if (parse_keyword("OVER")) {
      // No closing parenthesis is expected here after the window specification, so
      // parse_window_spec has to consume it.
      if (consume(TokenKind::LParen)) {
        ASSIGN_OR_RETURN(auto spec, parse_window_spec());
        fn.over = WindowType{std::move(spec)};
      } else {
        ASSIGN_OR_RETURN(auto window, parse_identifier());
        fn.over = WindowType{NamedWindowRef{std::move(window)}};
      }
    }
  }
  return make(std::move(fn));
}

// Runs after the opening parenthesis and consumes everything up to and including the closing one
// on each successful path. The trailing clauses are tried in a fixed order: null treatment, ORDER
// BY, LIMIT, then the foreign clauses.
Parser::Status Parser::parse_function_args(Function& fn) {
  if (consume(TokenKind::RParen)) return {};
  // A query written directly as the argument, as in f(SELECT 1), goes to its own field, and args
  // stays empty.
  if (query_starts_here()) {
    ASSIGN_OR_RETURN(auto query, parse_query());
    fn.subquery_arg = Box<Query>(std::move(query));
    return expect(TokenKind::RParen, ")");
  }
  if (parse_keyword("DISTINCT")) {
    fn.duplicates = DuplicateTreatment::Distinct;
  } else if (parse_keyword("ALL")) {
    fn.duplicates = DuplicateTreatment::All;
  }
  do {
    ASSIGN_OR_RETURN(auto arg, parse_function_arg());
    fn.args.push_back(std::move(arg));
  } while (consume(TokenKind::Comma));
  if (parse_keywords({"RESPECT", "NULLS"})) {
    fn.inner_null_treatment = NullTreatment::Respect;
  } else if (parse_keywords({"IGNORE", "NULLS"})) {
    fn.inner_null_treatment = NullTreatment::Ignore;
  }
  if (parse_keywords({"ORDER", "BY"})) {
    ASSIGN_OR_RETURN(auto order, parse_order_by_list());
    fn.inner_order_by = std::move(order);
  }
  if (parse_keyword("LIMIT")) {
    ASSIGN_OR_RETURN(auto limit, parse_expr());
    fn.inner_limit = box(std::move(limit));
  }
  // Argument clauses of other dialects: the first one names the refusal, the rest of
  // the argument list is passed over.
  const char* clause = nullptr;
  if (peek_keyword("ON") && peek_keyword("OVERFLOW", 1)) {
    clause = "function argument ON OVERFLOW";
  } else if (peek_keyword("HAVING") && (peek_keyword("MIN", 1) || peek_keyword("MAX", 1))) {
    clause = "function argument HAVING";
  } else if (peek_keyword("SEPARATOR")) {
    clause = "function argument SEPARATOR";
  } else if ((peek_keyword("NULL") || peek_keyword("ABSENT")) && peek_keyword("ON", 1) &&
             peek_keyword("NULL", 2)) {
    clause = "function argument JSON NULL clause";
  } else if (peek_keyword("RETURNING")) {
    clause = "function argument JSON RETURNING";
  }
  // Recording the clause lets parsing succeed, so the refusal can name the construct instead of
  // reporting a syntax error at this spot.
  if (clause != nullptr) {
    fn.foreign_arg_clause = clause;
    return skip_to_closing_paren();
  }
  return expect(TokenKind::RParen, ")");
}

// The special shapes are recognised by lookahead before anything is consumed, so an ordinary
// argument reaches parse_expr from its first token.
Parser::Result<FunctionArg> Parser::parse_function_arg() {
  FunctionArg arg;
  if (peek().is_op("*")) {
    next();
    arg.value = Wildcard{};
    return arg;
  }
  bool ident = peek_kind(TokenKind::Word) || peek_kind(TokenKind::QuotedIdent);
  if (ident && peek(1).is_op("=>")) {
    ASSIGN_OR_RETURN(auto name, parse_identifier());
    next();
    arg.name = std::move(name);
    ASSIGN_OR_RETURN(auto value, parse_expr());
    arg.value = box(std::move(value));
    return arg;
  }
  // name.name.* : a qualified wildcard.
  std::size_t i = 0;
  while (peek_kind(TokenKind::Word, i) || peek_kind(TokenKind::QuotedIdent, i)) {
    if (!peek_kind(TokenKind::Period, i + 1)) break;
    if (peek(i + 2).is_op("*")) {
      QualifiedWildcard qw;
      for (std::size_t j = 0; j <= i; j += 2) {
        ASSIGN_OR_RETURN(auto part, parse_identifier());
        qw.qualifier.parts.push_back(std::move(part));
        next();  // the period
      }
      next();  // *
      arg.value = std::move(qw);
      return arg;
    }
    i += 2;
  }
  ASSIGN_OR_RETURN(auto value, parse_expr());
  arg.value = box(std::move(value));
  return arg;
}

// Scans ahead without consuming. ahead must be the offset of an opening parenthesis, because depth
// is unsigned and starts at zero. With after_close the keyword must directly follow the matching
// closing parenthesis; otherwise it must stand inside, outside any nested parentheses.
bool Parser::keyword_in_parens(std::size_t ahead, std::string_view keyword,
                               bool after_close) const {
  std::size_t depth = 0;
  for (std::size_t i = ahead;; ++i) {
    const Token& token = peek(i);
    // Ends the scan when the parenthesis is never closed in this statement.
    if (token.kind == TokenKind::Eof || token.kind == TokenKind::Semicolon) return false;
    if (token.kind == TokenKind::LParen) {
      ++depth;
    } else if (token.kind == TokenKind::RParen) {
      if (--depth == 0) return after_close && peek_keyword(keyword, i + 1);
    } else if (!after_close && depth == 1 && i > ahead + 1 && peek_keyword(keyword, i)) {
      return true;
    }
  }
}

// MATCH (columns) AGAINST (value [IN NATURAL LANGUAGE MODE | IN BOOLEAN MODE]
// [WITH QUERY EXPANSION]).
Parser::Result<Expr> Parser::parse_match_against() {
  next();
  next();  // MATCH (
  NormalContext normal(in_column_definition_);
  NormalContext plain(in_subscript_);
  ForeignExpr f;
  f.kind = ForeignExpr::Kind::MatchAgainst;
  ASSIGN_OR_RETURN(auto columns, parse_expr_list());
  f.operands = std::move(columns);
  TRY(expect(TokenKind::RParen, ")"));
  TRY(expect_keyword("AGAINST"));
  TRY(expect(TokenKind::LParen, "("));
  // At this level the value stops before IN, so IN BOOLEAN MODE is left for the checks below. A
  // full parse_expr would take IN as the list operator.
  ASSIGN_OR_RETURN(auto value, parse_subexpr(prec::kBetweenLike));
  // The searched value is the last operand, after all the columns.
  f.operands.push_back(std::move(value));
  if (parse_keywords({"IN", "NATURAL", "LANGUAGE", "MODE"})) {
    f.word = "IN NATURAL LANGUAGE MODE";
  } else if (parse_keywords({"IN", "BOOLEAN", "MODE"})) {
    f.word = "IN BOOLEAN MODE";
  }
  if (parse_keywords({"WITH", "QUERY", "EXPANSION"})) {
    // The expansion can stand alone or follow a mode, so the separating space is added only when a
    // mode has been stored.
    f.word += f.word.empty() ? "WITH QUERY EXPANSION" : " WITH QUERY EXPANSION";
  }
  TRY(expect(TokenKind::RParen, ")"));
  return make(std::move(f));
}

// OVERLAY(s PLACING r FROM n [FOR m]).
Parser::Result<Expr> Parser::parse_overlay() {
  next();
  next();  // OVERLAY (
  NormalContext normal(in_column_definition_);
  NormalContext plain(in_subscript_);
  ForeignExpr f;
  f.kind = ForeignExpr::Kind::Overlay;
  // The empty word stands for the first operand, which has no keyword before it. The operands end
  // up in the order s, r, n and m. Only FOR may be missing, and then the loop ends with three.
  for (std::string_view word : {"", "PLACING", "FROM", "FOR"}) {
    if (word == "FOR") {
      if (!parse_keyword(word)) break;
    } else if (!word.empty()) {
      TRY(expect_keyword(word));
    }
    ASSIGN_OR_RETURN(auto operand, parse_expr());
    f.operands.push_back(std::move(operand));
  }
  TRY(expect(TokenKind::RParen, ")"));
  return make(std::move(f));
}

// CONVERT(s USING charset).
Parser::Result<Expr> Parser::parse_convert_using() {
  next();
  next();  // CONVERT (
  NormalContext normal(in_column_definition_);
  NormalContext plain(in_subscript_);
  ForeignExpr f;
  f.kind = ForeignExpr::Kind::ConvertUsing;
  ASSIGN_OR_RETURN(auto value, parse_expr());
  f.operands.push_back(std::move(value));
  TRY(expect_keyword("USING"));
  ASSIGN_OR_RETURN(auto charset, parse_identifier());
  f.names.emplace_back(std::move(charset));
  TRY(expect(TokenKind::RParen, ")"));
  return make(std::move(f));
}

// STRUCT(value [AS name], ...).
Parser::Result<Expr> Parser::parse_struct() {
  next();
  next();  // STRUCT (
  NormalContext normal(in_column_definition_);
  NormalContext plain(in_subscript_);
  ForeignExpr f;
  f.kind = ForeignExpr::Kind::Struct;
  if (!consume(TokenKind::RParen)) {
    do {
      ASSIGN_OR_RETURN(auto value, parse_expr());
      f.operands.push_back(std::move(value));
      std::optional<Ident> name;
      if (parse_keyword("AS")) {
        ASSIGN_OR_RETURN(auto ident, parse_identifier());
        name = std::move(ident);
      }
      // One entry is pushed per value, empty when there is no AS, so names and operands stay in
      // step by index.
      f.names.push_back(std::move(name));
    } while (consume(TokenKind::Comma));
    TRY(expect(TokenKind::RParen, ")"));
  }
  return make(std::move(f));
}

// [MAP] {key: value, ...}; a key is a literal or a name, which no colon path extends.
Parser::Result<Expr> Parser::parse_dictionary(bool map_keyword) {
  // A key is read with parse_prefix, so dictionaries nested in key position do not pass through
  // parse_subexpr. They need a guard of their own here.
  ASSIGN_OR_RETURN(auto guard, enter());
  TRY(expect(TokenKind::LBrace, "{"));
  NormalContext normal(in_column_definition_);
  ForeignExpr f;
  f.kind = ForeignExpr::Kind::Dictionary;
  if (map_keyword) f.word = "MAP";
  if (!consume(TokenKind::RBrace)) {
    do {
      {
        // parse_prefix alone does not read past a plain name, but a key with a prefix operator
        // goes through parse_subexpr. The flag makes that stop at the colon separating key and
        // value.
        NormalContext key_only(in_subscript_, true);
        ASSIGN_OR_RETURN(auto key, parse_prefix());
        f.operands.push_back(std::move(key));
      }
      TRY(expect(TokenKind::Colon, ":"));
      // Cleared for the value, which may contain a colon path again. Both guards end with the
      // iteration, and the next key sets the flag anew.
      NormalContext plain(in_subscript_);
      ASSIGN_OR_RETURN(auto value, parse_expr());
      f.operands.push_back(std::move(value));
    } while (consume(TokenKind::Comma));
    TRY(expect(TokenKind::RBrace, "}"));
  }
  return make(std::move(f));
}

// An expression before the first WHEN makes this the simple form, CASE x WHEN 1 THEN ..., and is
// stored as operand. Without one, operand stays empty and the conditions stand alone. At least one
// WHEN is required; ELSE is optional.
Parser::Result<Expr> Parser::parse_case() {
  next();  // CASE
  Case c;
  if (!peek_keyword("WHEN")) {
    ASSIGN_OR_RETURN(auto operand, parse_expr());
    c.operand = box(std::move(operand));
  }
  while (parse_keyword("WHEN")) {
    ASSIGN_OR_RETURN(auto condition, parse_expr());
    TRY(expect_keyword("THEN"));
    ASSIGN_OR_RETURN(auto result, parse_expr());
    c.whens.push_back(CaseWhen{box(std::move(condition)), box(std::move(result))});
  }
  if (c.whens.empty()) return std::unexpected(expected("WHEN"));
  if (parse_keyword("ELSE")) {
    ASSIGN_OR_RETURN(auto else_result, parse_expr());
    c.else_result = box(std::move(else_result));
  }
  TRY(expect_keyword("END"));
  return make(std::move(c));
}

// Serves CAST, TRY_CAST and SAFE_CAST, which share their syntax and differ only in the kind
// stored. The value ends at AS because precedence_at gives that word 0.
Parser::Result<Expr> Parser::parse_cast(CastKind kind) {
  next();
  next();  // CAST (
  NormalContext normal(in_column_definition_);
  ASSIGN_OR_RETURN(auto value, parse_expr());
  TRY(expect_keyword("AS"));
  ASSIGN_OR_RETURN(auto type, parse_data_type());
  TRY(expect(TokenKind::RParen, ")"));
  return make(Cast{box(std::move(value)), std::move(type), kind});
}

// Fills exactly one half of the result: a recognised field word goes in as upper-case text, and
// any other name is kept as an identifier. A quoted name takes the second route even if it spells
// a known field.
Parser::Result<DateTimeField> Parser::parse_date_time_field() {
  const Token& token = peek();
  if (token.kind == TokenKind::Word && is_date_time_field(token.text)) {
    next();
    return DateTimeField{ascii_upper(token.text), std::nullopt};
  }
  if (token.kind == TokenKind::Word || token.kind == TokenKind::QuotedIdent) {
    ASSIGN_OR_RETURN(auto ident, parse_identifier());
    return DateTimeField{{}, std::move(ident)};
  }
  return std::unexpected(expected("a date/time field"));
}

Parser::Result<Expr> Parser::parse_extract() {
  next();
  next();  // EXTRACT (
  NormalContext normal(in_column_definition_);
  ASSIGN_OR_RETURN(auto field, parse_date_time_field());
  TRY(expect_keyword("FROM"));
  ASSIGN_OR_RETURN(auto value, parse_expr());
  TRY(expect(TokenKind::RParen, ")"));
  return make(Extract{std::move(field), box(std::move(value))});
}

Parser::Result<Expr> Parser::parse_position() {
  next();
  next();  // POSITION (
  NormalContext normal(in_column_definition_);
  // Read at the level of IN, so the needle stops before that word. With parse_expr, 'a' IN b would
  // begin an IN test and the separator would be gone. The haystack has no such conflict and is
  // read in full.
  ASSIGN_OR_RETURN(auto needle, parse_subexpr(prec::kBetweenLike));
  TRY(expect_keyword("IN"));
  ASSIGN_OR_RETURN(auto haystack, parse_expr());
  TRY(expect(TokenKind::RParen, ")"));
  return make(Position{box(std::move(needle)), box(std::move(haystack))});
}

// Accepts SUBSTRING(s, 2, 3) as well as SUBSTRING(s FROM 2 FOR 3), and comma_form records which
// was written. In the keyword form each part is optional, so SUBSTRING(s FOR 3) sets length and
// leaves from empty.
Parser::Result<Expr> Parser::parse_substring() {
  next();
  next();  // SUBSTRING (
  NormalContext normal(in_column_definition_);
  Substring s;
  ASSIGN_OR_RETURN(auto value, parse_expr());
  s.expr = box(std::move(value));
  if (consume(TokenKind::Comma)) {
    s.comma_form = true;
    ASSIGN_OR_RETURN(auto from, parse_expr());
    s.from = box(std::move(from));
    if (consume(TokenKind::Comma)) {
      ASSIGN_OR_RETURN(auto length, parse_expr());
      s.length = box(std::move(length));
    }
  } else {
    if (parse_keyword("FROM")) {
      ASSIGN_OR_RETURN(auto from, parse_expr());
      s.from = box(std::move(from));
    }
    if (parse_keyword("FOR")) {
      ASSIGN_OR_RETURN(auto length, parse_expr());
      s.length = box(std::move(length));
    }
  }
  TRY(expect(TokenKind::RParen, ")"));
  return make(std::move(s));
}

Parser::Result<Expr> Parser::parse_trim() {
  next();
  next();  // TRIM (
  NormalContext normal(in_column_definition_);
  Trim t;
  if (parse_keyword("BOTH")) {
    t.where = TrimWhere::Both;
  } else if (parse_keyword("LEADING")) {
    t.where = TrimWhere::Leading;
  } else if (parse_keyword("TRAILING")) {
    t.where = TrimWhere::Trailing;
  }
  // Covers a side with no characters named, as in TRIM(BOTH FROM s), where what stays empty.
  if (parse_keyword("FROM")) {
    ASSIGN_OR_RETURN(auto value, parse_expr());
    t.expr = box(std::move(value));
  } else {
    // The role of the first expression is not known until the next token. In TRIM('x' FROM s) it
    // is what to strip, while in TRIM(s) it is the string itself.
    ASSIGN_OR_RETURN(auto first, parse_expr());
    if (parse_keyword("FROM")) {
      t.what = box(std::move(first));
      ASSIGN_OR_RETURN(auto value, parse_expr());
      t.expr = box(std::move(value));
    } else {
      t.expr = box(std::move(first));
      // The comma form, TRIM(s, 'ab'), is accepted only when no side was given. After BOTH,
      // LEADING or TRAILING, a comma runs into the check for the closing parenthesis and fails.
      if (t.where == TrimWhere::None && consume(TokenKind::Comma)) {
        ASSIGN_OR_RETURN(auto chars, parse_expr_list());
        t.characters = std::move(chars);
      }
    }
  }
  TRY(expect(TokenKind::RParen, ")"));
  return make(std::move(t));
}

// After the value comes either TO with a date/time field or a comma with a scale, never both. With
// neither, both fields stay empty.
Parser::Result<Expr> Parser::parse_ceil_floor(bool ceil) {
  next();
  next();  // CEIL (
  NormalContext normal(in_column_definition_);
  CeilFloor c;
  c.ceil = ceil;
  ASSIGN_OR_RETURN(auto value, parse_expr());
  c.expr = box(std::move(value));
  if (parse_keyword("TO")) {
    ASSIGN_OR_RETURN(auto field, parse_date_time_field());
    c.to_field = std::move(field);
  } else if (consume(TokenKind::Comma)) {
    ASSIGN_OR_RETURN(auto scale, parse_expr());
    c.scale = box(std::move(scale));
  }
  TRY(expect(TokenKind::RParen, ")"));
  return make(std::move(c));
}

Parser::Result<Expr> Parser::parse_interval() {
  next();  // INTERVAL
  Interval iv;
  // Only a prefix form is read, so in INTERVAL '1' DAY + x the value is '1', DAY becomes the unit
  // and the plus is left for the caller's loop.
  ASSIGN_OR_RETURN(auto value, parse_prefix());
  iv.value = box(std::move(value));
  // Reads (n) only when all three tokens match and otherwise consumes nothing, so a parenthesis
  // that means something else is left alone. The digits are kept as text.
  auto precision = [&]() -> Result<std::optional<std::string>> {
    if (!peek_kind(TokenKind::LParen) || !peek_kind(TokenKind::Number, 1) ||
        !peek_kind(TokenKind::RParen, 2)) {
      return std::nullopt;
    }
    next();
    std::string p = next().text;
    next();
    return p;
  };
  // The unit is optional, as in INTERVAL '1 day'. For INTERVAL '1' DAY(3) TO SECOND(2), the
  // leading field is DAY with precision 3, and the last field is SECOND with fractional precision
  // 2. TO is looked for only after a leading unit.
  if (peek_kind(TokenKind::Word) && is_date_time_field(peek().text)) {
    iv.leading_field = DateTimeField{ascii_upper(next().text), std::nullopt};
    ASSIGN_OR_RETURN(auto lp, precision());
    iv.leading_precision = std::move(lp);
    if (parse_keyword("TO")) {
      ASSIGN_OR_RETURN(auto last, parse_date_time_field());
      iv.last_field = std::move(last);
      ASSIGN_OR_RETURN(auto fp, precision());
      iv.fractional_precision = std::move(fp);
    }
  }
  return make(std::move(iv));
}

}  // namespace keldorn::sql::parser
