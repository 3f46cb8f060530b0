// The recursive-descent SQL parser with a Pratt loop for expressions: tokens to
// statements or to one expression.
//
// One nesting budget of 50 levels is shared by statements, queries and
// sub-expressions; exceeding it gives the recursion-limit error. Long flat chains
// (a OR b OR ..., UNION chains, casts, subscripts) are built iteratively and do not
// consume the budget.
#pragma once

#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-sql/parser/ast.h"
#include "keldorn-sql/parser/dialect.h"
#include "keldorn-sql/parser/parse_error.h"
#include "keldorn-sql/parser/token.h"
#include "keldorn-sql/parser/tokenizer.h"

namespace keldorn::sql::parser {

inline constexpr int kNestingLimit = 50;

class Parser {
 public:
  template <typename T>
  using Result = std::expected<T, ParseError>;
  using Status = std::expected<void, ParseError>;

  // Over tokens already made; the last one must be Eof.
  Parser(std::vector<Token> tokens, Dialect dialect)
      : held_(std::move(tokens)), dialect_(dialect) {}
  // Over a token stream whose text is known to tokenize without error: tokens are
  // pulled as the parser looks ahead and dropped after each statement.
  Parser(TokenStream stream, Dialect dialect)
      : streamed_(std::in_place), stream_(std::move(stream)), dialect_(dialect) {}
  // Hands the held tokens' buffer back to the tokenizer for the next text.
  ~Parser();

  // Statements separated by semicolons; empty statements are skipped.
  Result<std::vector<Statement>> parse_statements();
  // One expression from the first token; later tokens are not examined.
  Result<Expr> parse_standalone_expression();

  // Token-level helpers, also used by the REINDEX pre-parser.
  // Tokens made before parsing are answered here from the vector, without a call: the
  // parser peeks some ninety times in even a short statement.
  const Token& peek(std::size_t ahead = 0) const {
    std::size_t i = index_ + ahead;
    if (i < held_.size()) return held_[i];
    return peek_beyond_held(i);
  }
  const Token& next() {
    const Token& token = peek();
    if (index_ + 1 < held_.size()) {
      ++index_;
    } else {
      advance_beyond_held();
    }
    return token;
  }
  bool peek_keyword(std::string_view keyword, std::size_t ahead = 0) const {
    const Token& token = peek(ahead);
    return token.kind == TokenKind::Word && word_is(token.text, keyword);
  }
  bool parse_keyword(std::string_view keyword) {
    if (!peek_keyword(keyword)) return false;
    next();
    return true;
  }
  bool at_end() const { return peek().kind == TokenKind::Eof; }
  Status expect_keyword(std::string_view keyword);
  Result<ObjectName> parse_object_name();
  ParseError expected(std::string_view what) const;
  ParseError expected(std::string_view what, const Token& found) const;

 private:
  // ---- budget
  class DepthGuard {
   public:
    explicit DepthGuard(int& depth) : depth_(&depth) { ++*depth_; }
    DepthGuard(DepthGuard&& other) noexcept : depth_(other.depth_) { other.depth_ = nullptr; }
    DepthGuard(const DepthGuard&) = delete;
    ~DepthGuard() {
      if (depth_) --*depth_;
    }

   private:
    int* depth_;
  };
  Result<DepthGuard> enter();

  // ---- tokens
  bool peek_kind(TokenKind kind, std::size_t ahead = 0) const { return peek(ahead).kind == kind; }
  void fill(std::size_t count) const;
  // The token at position `i` past the held tokens: the held Eof, or the streamed token
  // once the stream has been read that far, and the streamed Eof past its end.
  const Token& peek_beyond_held(std::size_t i) const;
  // Steps past the current token when it is not followed by a held one: at the held
  // Eof it stays; on a stream it reads one token further first.
  void advance_beyond_held();
  void drop_consumed();
  bool consume(TokenKind kind);
  Status expect(TokenKind kind, std::string_view what);
  bool consume_op(std::string_view op);
  bool parse_keywords(std::initializer_list<std::string_view> keywords);
  std::size_t index_ = 0;

  // ---- statements (parser_statement.cc)
  Result<Statement> parse_statement();
  Result<Statement> parse_insert();
  Result<Statement> parse_update();
  Result<Statement> parse_delete();
  Result<Statement> parse_start_transaction(bool begin);
  Result<Statement> parse_commit();
  Result<Statement> parse_rollback();
  Result<Statement> parse_set();
  Result<Statement> parse_explain(bool describe);
  Result<Statement> parse_truncate();
  Result<Statement> parse_drop();
  // The statement's text from `start` to its end; with `ends_at_paren` a closing
  // parenthesis that the text does not open ends it too (a parenthesised query body).
  Result<Statement> parse_unsupported(std::size_t start, bool ends_at_paren = false);
  Result<std::vector<SelectItem>> parse_returning();
  Result<Assignment> parse_assignment();
  Result<std::vector<Assignment>> parse_assignments();
  Result<OnConflict> parse_on_conflict();
  std::optional<ConflictPolicy> parse_conflict_policy();

  // ---- DDL (parser_ddl.cc)
  Result<Statement> parse_create();
  Result<Statement> parse_create_table(bool or_replace, bool temporary);
  Result<Statement> parse_create_index(bool unique);
  Result<Statement> parse_create_view(bool or_replace, bool materialized, bool temporary);
  Result<Statement> parse_create_trigger(bool or_replace);
  Result<Statement> parse_alter();
  Result<AlterTableOperation> parse_alter_table_operation();
  Result<ColumnDef> parse_column_def();
  Result<std::optional<ColumnOption>> parse_column_option();
  Result<TableConstraint> parse_table_constraint();
  Result<IndexColumn> parse_index_column();
  Result<std::vector<IndexColumn>> parse_index_columns();
  Result<ForeignKeyRef> parse_references();
  Result<ReferentialAction> parse_referential_action();
  void parse_characteristics(ConstraintCharacteristics& out);
  Result<std::optional<bool>> parse_nulls_distinct();

  // ---- queries (parser_query.cc)
  Result<Query> parse_query();
  Result<Box<SetExpr>> parse_query_body(int precedence);
  Result<Box<SetExpr>> parse_set_operand();
  Result<Select> parse_select();
  // From the word after SELECT through the select list and INTO.
  Status parse_select_head(Select& select);
  Status parse_from_clause(Select& select);
  // A word spelled like a SELECT modifier that is one here: another modifier,
  // DISTINCT/ALL or the start of a select item follows it.
  bool select_modifier_ahead() const;
  // After a "*" that a modifier word precedes: an option of the wildcard that no operand
  // of a product can be (REPLACE (e AS c), RENAME (a AS b), RENAME a AS b) or that names
  // no function (EXCLUDE (...)).
  bool wildcard_option_at(std::size_t ahead) const;
  // The parenthesis at `ahead` holds AS at its own level, as no call's arguments do.
  bool parenthesized_holds_as(std::size_t ahead) const;
  Status parse_connect_by(Select& select);
  Status parse_for_clause();
  Result<SelectItem> parse_select_item();
  Result<WildcardOptions> parse_wildcard_options();
  // After EXCLUDE: one column, or a parenthesised list of them.
  Result<std::vector<Ident>> parse_excluded_columns();
  Result<TableWithJoins> parse_table_and_joins();
  Result<std::vector<TableWithJoins>> parse_from_list();
  Result<TableFactor> parse_table_factor();
  Result<TableFactor> parse_json_table();
  Result<std::vector<JsonTableColumn>> parse_json_table_columns();
  Result<std::optional<JsonTableOn>> parse_json_table_on(std::string_view which);
  Result<std::optional<TableAlias>> parse_table_alias();
  // The clauses of other dialects after a table's name: a version clause (FOR SYSTEM_TIME
  // AS OF ..., FOR TIMESTAMP AS OF ..., AT (...)) and index hints (USE INDEX (...)). Each
  // sets its flag when present; nothing of them is kept.
  Status parse_table_version(TableFactorTable& table);
  bool index_hint_ahead() const;
  Status parse_index_hints(TableFactorTable& table);
  // GROUP BY items: expressions, or CUBE (...), ROLLUP (...) and GROUPING SETS (...),
  // which are grouping forms only at the start of an item.
  Result<ExprList> parse_group_by_list();
  Result<Expr> parse_grouping_element();
  // WITH (hints) and TABLESAMPLE after a FROM source's alias, in either order; a
  // derived table passes no `hints`.
  Status parse_hints_and_sample(std::optional<ExprList>* hints, std::optional<TableSample>& sample);
  Result<std::optional<Ident>> parse_optional_alias();
  Result<OrderByExpr> parse_order_by_expr();
  Result<std::vector<OrderByExpr>> parse_order_by_list();
  Result<WindowSpec> parse_window_spec();
  Result<WindowFrameBound> parse_frame_bound();
  Result<Cte> parse_cte();
  Result<Values> parse_values();
  // SELECT, WITH, VALUES or FROM, which no expression begins with, so that a FROM-first
  // query reads wherever a query can stand.
  bool query_starts_here(std::size_t ahead = 0) const;

  // ---- expressions (parser_expr.cc)
  Result<Expr> parse_expr();
  Result<Expr> parse_subexpr(int precedence);
  Result<Expr> parse_prefix();
  int next_precedence() const;
  // The binding strength of the token `ahead` places on as an infix operator; 0 when it
  // is none.
  int precedence_at(std::size_t ahead) const;
  // |> followed by the name of a pipe operator: the query ends there.
  bool pipe_operator_at(std::size_t ahead) const;
  // The token can begin an operand: a literal, a placeholder, "(", or a name that is no
  // clause word; with `foreign_clauses`, also no clause of another dialect begins there.
  bool operand_starts_at(std::size_t ahead, bool foreign_clauses = true) const;
  // A word that goes on with the statement where an operand could stand: a reserved word,
  // also before "(", an infix word (DIV, NOT LIKE, AT TIME ZONE), a word that follows an
  // expression in some clause (NULLS FIRST, ESCAPE, QUALIFY, ...) or one of the
  // expression's ending words.
  bool clause_word_at(std::size_t ahead) const;
  Result<Expr> parse_infix(Expr left, int precedence);
  Result<Expr> parse_word_prefix();
  Result<Expr> parse_paren_prefix();
  Result<Expr> parse_function(ObjectName name);
  Status parse_function_args(Function& fn);
  // Clauses of other dialects that the conversion refuses: each is read only far
  // enough to reach what follows it.
  Status skip_parenthesized();
  Status skip_to_closing_paren();
  // Up to the end of the statement or the parenthesis that closes an enclosing one.
  void skip_to_query_end();
  Status parse_settings_list();
  bool foreign_clause_ahead(std::size_t ahead = 0) const;
  Result<FunctionArg> parse_function_arg();
  // Forms of other dialects read as a `ForeignExpr`.
  Result<Expr> parse_match_against();
  Result<Expr> parse_overlay();
  Result<Expr> parse_convert_using();
  Result<Expr> parse_struct();
  Result<Expr> parse_dictionary(bool map_keyword);
  // The word `keyword` stands inside the parentheses that open at `ahead`, at their own
  // level and after their first token; `after_close` instead asks for it right after
  // the closing parenthesis.
  bool keyword_in_parens(std::size_t ahead, std::string_view keyword, bool after_close) const;
  Result<Expr> parse_case();
  Result<Expr> parse_cast(CastKind kind);
  Result<Expr> parse_extract();
  Result<Expr> parse_position();
  Result<Expr> parse_substring();
  Result<Expr> parse_trim();
  Result<Expr> parse_ceil_floor(bool ceil);
  Result<Expr> parse_interval();
  Result<Expr> parse_array_elems(bool named);
  Result<Expr> parse_in(Expr left, bool negated);
  Result<Expr> parse_between(Expr left, bool negated);
  Result<Expr> parse_like(Expr left, LikeKind kind, bool negated);
  Result<Expr> parse_is(Expr left);
  Result<Expr> parse_subscript(Expr left);
  Result<DateTimeField> parse_date_time_field();
  Result<ExprList> parse_expr_list();
  Result<Literal> parse_literal();
  bool peek_literal() const;

  // ---- names and types (parser_names.cc)
  Result<Ident> parse_identifier();
  Result<std::vector<Ident>> parse_parenthesized_idents();
  Result<DataType> parse_data_type();
  Result<std::string> parse_type_modifier();

  // Every token, when they are made before parsing; the vector never grows, so a
  // reference to one stays valid. Empty when the tokens come from a stream.
  std::vector<Token> held_;
  // Tokens from the stream, from the current statement on. A deque, so that looking
  // further ahead never moves a token that a caller still refers to; made only for a
  // stream, since even an empty deque allocates.
  mutable std::optional<std::deque<Token>> streamed_;
  mutable std::optional<TokenStream> stream_;
  Dialect dialect_;
  int depth_ = 0;
  // Inside a column definition NOT NULL and COLLATE are column options, so they end
  // a DEFAULT expression. Parentheses open a normal context again.
  bool in_column_definition_ = false;
  // Inside a CONNECT BY condition PRIOR is a prefix operator.
  bool in_connect_by_ = false;
  // Words that end the expression being read although they are no reserved words (BY
  // after a LIMIT, PRECEDING in a window frame); a query inside it reads without them.
  std::span<const std::string_view> ending_words_;
  class EndingWords {
   public:
    EndingWords(Parser& parser, std::span<const std::string_view> words)
        : parser_(parser), saved_(parser.ending_words_) {
      parser.ending_words_ = words;
    }
    ~EndingWords() { parser_.ending_words_ = saved_; }
    EndingWords(const EndingWords&) = delete;

   private:
    Parser& parser_;
    std::span<const std::string_view> saved_;
  };
  // Inside a subscript a colon separates a slice's bounds, so the generic dialect's colon
  // path does not apply there. Parentheses open a normal context again.
  bool in_subscript_ = false;
};

}  // namespace keldorn::sql::parser
