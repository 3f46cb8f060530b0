/*
 * Turns the text of a path into a JsonPath tree by recursive descent over byte offsets,
 * backtracking where the input can be read in more than one way. parse_json_path builds a Parser,
 * whose run() takes the mode word, tries the rest as a predicate and then as an expression, and
 * checks where @ and last stand once the tree exists. A rule takes an offset and returns a node
 * with its end, so a failed attempt consumes nothing. Results of predicate() and expr() are
 * memoised by offset, which keeps repeated attempts from multiplying.
 */
#include "sql-json-path/parser/path_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-base/hex.h"
#include "keldorn-sql/types/unicode_space.h"
#include "sql-json-path/numeric/numeric.h"
#include "sql-json-path/parser/like_regex.h"
#include "sql-json-path/parser/syntax_error_token.h"

namespace keldorn::json_path {

std::string PathParseError::text() const {
  if (kind == Kind::Syntax) return fmt::format("at position {}, {}", position, message);
  return message;
}

namespace {

constexpr std::uint64_t kStepsPerPoll = 256;

// Bytes from 0x80 up count as identifier bytes, so multi-byte UTF-8 characters pass whole without
// being decoded. The first byte has no rule of its own: $.1a names the member 1a.
bool is_identifier_byte(char c) {
  return base::is_ascii_alnum(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// A successful match: the node, the offset just past its last byte, and the height of its tree,
// which deep_enough() holds to kMaxPathTreeDepth. Blanks after the match are not part of it, so
// callers skip them before looking further.
template <typename T>
struct Parsed {
  Box<T> node;
  std::size_t end = 0;
  int depth = 1;
};

// One memo slot per text offset. done separates an offset not yet tried from one that was tried
// and did not match, since both leave result empty.
template <typename T>
struct MemoEntry {
  bool done = false;
  std::optional<Parsed<T>> result;
};

// A rule returns nullopt in two cases. With fatal_ empty the input does not match and the caller
// may try another reading; with fatal_ set the parse is over. Hence the failed() tests after
// sub-rules: without them a caller could go on to another reading after a refusal.
class Parser {
 public:
  Parser(std::string_view text, const PathParseOptions& options)
      : text_(text),
        options_(options),
        expr_memo_(text.size() + 1),
        predicate_memo_(text.size() + 1) {}

  std::expected<JsonPath, PathParseError> run();

 private:
  // --- lexical helpers -------------------------------------------------------------
  std::size_t skip_blanks(std::size_t pos) const {
    while (pos < text_.size() && base::is_json_space(text_[pos])) ++pos;
    return pos;
  }
  bool at(std::size_t pos, char c) const { return pos < text_.size() && text_[pos] == c; }
  // pos may equal the text length but must not pass it, or substr throws; at() has no such limit.
  bool literal_at(std::size_t pos, std::string_view word) const {
    return text_.substr(pos).starts_with(word);
  }
  // A case-insensitive keyword as a plain prefix; the end, or nullopt.
  std::optional<std::size_t> keyword_at(std::size_t pos, std::string_view word) const;

  // --- failure plumbing ------------------------------------------------------------
  bool failed() const { return fatal_.has_value(); }
  // The first error wins, so a refusal deep inside a construct is not overwritten by callers on
  // the way out.
  void refuse(std::string message) {
    if (!fatal_) fatal_ = PathParseError{PathParseError::Kind::Refused, std::move(message), 0};
  }
  // Counts one rule step and polls the cancellation flag every 256th; false once the
  // parse has been stopped.
  bool step();
  // Enters one level of nesting (parentheses, brackets, a filter); false beyond the cap.
  bool enter();
  // Pairs with an enter() that returned true. After a failed enter() the count stays raised, which
  // no longer matters because the refusal has ended the parse.
  void leave() { --nesting_; }
  // Nesting alone does not bound the tree: 1 + 1 + 1 has no brackets but builds a tree of depth 3,
  // since a left-leaning chain gains a level per operator. The limit bounds the recursion of
  // check_expr() and check_predicate(), which descend node by node.
  template <typename T>
  std::optional<Parsed<T>> deep_enough(Parsed<T> p) {
    if (p.depth > kMaxPathTreeDepth) {
      refuse(fmt::format("expression nested deeper than {} levels", kMaxPathTreeDepth));
      return std::nullopt;
    }
    return p;
  }

  // --- grammar ---------------------------------------------------------------------
  std::optional<Parsed<PathPredicate>> predicate(std::size_t pos);  // the || level
  std::optional<Parsed<PathPredicate>> predicate_uncached(std::size_t pos);
  std::optional<Parsed<PathPredicate>> and_predicate(std::size_t pos);
  std::optional<Parsed<PathPredicate>> predicate_primary(std::size_t pos);
  std::optional<Parsed<PathPredicate>> paren_or_exists(std::size_t pos);
  std::optional<Parsed<PathExpr>> expr(std::size_t pos);  // the additive level
  std::optional<Parsed<PathExpr>> expr_uncached(std::size_t pos);
  std::optional<Parsed<PathExpr>> multiplicative(std::size_t pos);
  std::optional<Parsed<PathExpr>> unary(std::size_t pos);
  std::optional<Parsed<PathExpr>> primary(std::size_t pos);
  std::optional<Parsed<PathExpr>> accessor(const Parsed<PathExpr>& base, std::size_t pos);
  std::optional<Parsed<PathExpr>> method_call(const Parsed<PathExpr>& base, std::size_t pos);
  std::optional<Parsed<PathExpr>> subscripts(const Parsed<PathExpr>& base, std::size_t pos);
  std::optional<Parsed<PathExpr>> descendant(const Parsed<PathExpr>& base, std::size_t pos);

  std::optional<std::size_t> number_end(std::size_t pos) const;
  std::optional<std::pair<PathLiteral, std::size_t>> number(std::size_t pos) const;
  std::optional<std::pair<std::string, std::size_t>> string_literal(std::size_t pos) const;
  std::optional<std::pair<std::string, std::size_t>> identifier(std::size_t pos) const;
  std::optional<std::pair<std::string, std::size_t>> variable(std::size_t pos) const;
  // The magnitude saturates at the largest unsigned 64-bit value.
  std::optional<std::pair<std::uint64_t, std::size_t>> integer_literal(std::size_t pos) const;
  std::optional<std::pair<std::int64_t, std::size_t>> signed_integer(std::size_t pos) const;
  std::optional<std::pair<DescendantLevel, std::size_t>> level(std::size_t pos) const;
  // One or more digits with single underscores between digits; the end, or pos.
  std::size_t digit_run(std::size_t pos, int base) const;

  // --- placement checks ------------------------------------------------------------
  std::optional<std::string> check_expr(const PathExpr& e, bool in_filter, bool in_subscript);
  std::optional<std::string> check_predicate(const PathPredicate& p, bool in_filter,
                                             bool in_subscript);
  std::optional<std::string> check_content(const ExprOrPredicate& c, bool in_filter,
                                           bool in_subscript);

  std::string_view text_;
  PathParseOptions options_;
  // The slots cover offsets 0 to the text length inclusive: in the text ( the content is tried at
  // offset 1, which is the length. The vectors never change size after construction, so
  // predicate() and expr() can hold a reference to a slot across recursive calls.
  std::vector<MemoEntry<PathExpr>> expr_memo_;
  std::vector<MemoEntry<PathPredicate>> predicate_memo_;
  std::optional<PathParseError> fatal_;
  std::uint64_t steps_ = 0;
  int nesting_ = 0;
};

// word must be given in lower case, because only the text is folded. What follows the word is not
// looked at, so the end may fall inside a longer word: the text sizes matches size and ends before
// its last s.
std::optional<std::size_t> Parser::keyword_at(std::size_t pos, std::string_view word) const {
  for (char w : word) {
    if (pos >= text_.size()) return std::nullopt;
    char c = text_[pos];
    // U+212A KELVIN SIGN lower-cases to an ASCII k.
    if (w == 'k' && literal_at(pos, "\xE2\x84\xAA")) {
      pos += 3;
      continue;
    }
    if (base::ascii_lower(c) != w) return std::nullopt;
    ++pos;
  }
  return pos;
}

bool Parser::step() {
  if (fatal_) return false;
  ++steps_;
  if (steps_ % kStepsPerPoll == 0 && buffer::is_cancelled(options_.cancel)) {
    fatal_ = PathParseError{PathParseError::Kind::Interrupted, "interrupted", 0};
    return false;
  }
  return true;
}

// Level kMaxPathNesting is still accepted and the next one is refused. This bounds the parser's
// own recursion, which the tree depth cannot do, because a depth is known only after the sub-rule
// has returned.
bool Parser::enter() {
  if (++nesting_ > kMaxPathNesting) {
    refuse(fmt::format("nesting deeper than {} levels", kMaxPathNesting));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------
// Lexical pieces

std::size_t Parser::digit_run(std::size_t pos, int base) const {
  // From 1_000 all five bytes are taken; 1__0 and 1_ both stop after the 1, as an underscore
  // counts only when a digit of the base follows it. A leading underscore gives no run at all.
  auto is_base_digit = [&](std::size_t i) {
    if (i >= text_.size()) return false;
    const int d = keldorn::base::hex_value(text_[i]);
    return d >= 0 && d < base;
  };
  if (!is_base_digit(pos)) return pos;
  std::size_t i = pos + 1;
  while (true) {
    if (is_base_digit(i)) {
      ++i;
    } else if (at(i, '_') && is_base_digit(i + 1)) {
      i += 2;
    } else {
      return i;
    }
  }
}

// Accepts .5, 0.5, 1. and 1e5, and radix forms such as 0x1F, which take neither fraction nor
// exponent. A leading zero ends the integer part, so 007 matches just its first 0.
std::optional<std::size_t> Parser::number_end(std::size_t pos) const {
  if (at(pos, '0') && pos + 1 < text_.size()) {
    char r = text_[pos + 1];
    int base = (r == 'b' || r == 'B')   ? 2
               : (r == 'o' || r == 'O') ? 8
               : (r == 'x' || r == 'X') ? 16
                                        : 0;
    if (base != 0) {
      std::size_t end = digit_run(pos + 2, base);
      // A radix prefix without digits is no number here, whereas integer_literal() reads the same
      // text as 0 and leaves the letter.
      if (end == pos + 2) return std::nullopt;
      return end;
    }
  }
  std::size_t end = pos;
  if (at(pos, '.')) {
    end = digit_run(pos + 1, 10);
    if (end == pos + 1) return std::nullopt;
  } else if (at(pos, '0')) {
    end = pos + 1;
    if (at(end, '.')) end = digit_run(end + 1, 10);
  } else if (pos < text_.size() && text_[pos] >= '1' && text_[pos] <= '9') {
    end = digit_run(pos, 10);
    if (at(end, '.')) end = digit_run(end + 1, 10);
  } else {
    return std::nullopt;
  }
  if (at(end, 'e') || at(end, 'E')) {
    std::size_t e = end + 1;
    if (at(e, '+') || at(e, '-')) ++e;
    std::size_t digits_end = digit_run(e, 10);
    // An exponent letter without digits rejects the number as a whole: 1e does not fall back to 1.
    if (digits_end == e) return std::nullopt;
    end = digits_end;
  }
  return end;
}

std::optional<std::pair<PathLiteral, std::size_t>> Parser::number(std::size_t pos) const {
  auto end = number_end(pos);
  if (!end) return std::nullopt;
  auto value = parse_numeric(text_.substr(pos, *end - pos));
  if (!value) return std::nullopt;
  PathLiteral literal;
  literal.kind = PathLiteral::Kind::Numeric;
  literal.text = render_numeric(*value);
  return std::pair{std::move(literal), *end};
}

// Decodes the escapes while scanning. An escape outside the list, a raw control byte or a missing
// closing quote means no match, which leaves the caller free to try another reading.
std::optional<std::pair<std::string, std::size_t>> Parser::string_literal(std::size_t pos) const {
  if (!at(pos, '"')) return std::nullopt;
  std::string out;
  std::size_t i = pos + 1;
  while (i < text_.size()) {
    char c = text_[i];
    if (c == '"') return std::pair{std::move(out), i + 1};
    // Without the cast a UTF-8 byte would be negative where char is signed and be rejected here as
    // a control byte.
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= text_.size()) return std::nullopt;
    switch (text_[i + 1]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      default:
        return std::nullopt;
    }
    i += 2;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::size_t>> Parser::identifier(std::size_t pos) const {
  std::size_t end = pos;
  while (end < text_.size() && is_identifier_byte(text_[end])) ++end;
  if (end == pos) return std::nullopt;
  return std::pair{std::string(text_.substr(pos, end - pos)), end};
}

std::optional<std::pair<std::string, std::size_t>> Parser::variable(std::size_t pos) const {
  if (!at(pos, '$')) return std::nullopt;
  return identifier(pos + 1);
}

// Picks the base from the prefix: 0xFF gives 255. When no digit follows the prefix the base falls
// back to 10 and the match is the 0 alone. A decimal zero likewise ends after one byte, so 012
// yields 0 and leaves 12 for the caller.
std::optional<std::pair<std::uint64_t, std::size_t>> Parser::integer_literal(
    std::size_t pos) const {
  int base = 10;
  std::size_t start = pos;
  if (at(pos, '0') && pos + 1 < text_.size()) {
    char r = text_[pos + 1];
    base = (r == 'b' || r == 'B')   ? 2
           : (r == 'o' || r == 'O') ? 8
           : (r == 'x' || r == 'X') ? 16
                                    : 10;
    if (base != 10) start = pos + 2;
  }
  std::size_t end;
  if (base != 10) {
    end = digit_run(start, base);
    if (end == start) base = 10;  // "0" alone, the rest left over
  }
  if (base == 10) {
    start = pos;
    if (at(pos, '0')) {
      end = pos + 1;
    } else if (pos < text_.size() && text_[pos] >= '1' && text_[pos] <= '9') {
      end = digit_run(pos, 10);
    } else {
      return std::nullopt;
    }
  }
  std::uint64_t value = 0;
  for (std::size_t i = start; i < end; ++i) {
    char c = text_[i];
    if (c == '_') continue;
    // digit_run let through only digits of the base.
    auto d = static_cast<std::uint64_t>(keldorn::base::hex_value(c));
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    auto b = static_cast<std::uint64_t>(base);
    // Tests for overflow before multiplying. With base 10 and value 1844674407370955161, a digit 5
    // gives exactly the maximum 18446744073709551615, while for a digit 6 the bound is
    // 1844674407370955160 and the value saturates. Once at the maximum it stays there for further
    // digits.
    value = value > (kMax - d) / b ? kMax : value * b + d;
  }
  return std::pair{value, end};
}

// Allows blanks between the sign and the digits, and clamps to the range of int64_t rather than
// failing.
std::optional<std::pair<std::int64_t, std::size_t>> Parser::signed_integer(std::size_t pos) const {
  bool negative = false;
  std::size_t i = pos;
  if (at(i, '+') || at(i, '-')) {
    negative = text_[i] == '-';
    i = skip_blanks(i + 1);
  }
  auto literal = integer_literal(i);
  if (!literal) return std::nullopt;
  std::uint64_t magnitude = literal->first;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::int64_t v;
  if (negative) {
    // A magnitude of 2^63 or more maps to the minimum directly, so the cast and the negation run
    // only on values that fit.
    v = magnitude > kMax ? std::numeric_limits<std::int64_t>::min()
                         : -static_cast<std::int64_t>(magnitude);
  } else {
    v = static_cast<std::int64_t>(std::min(magnitude, kMax));
  }
  return std::pair{v, literal->second};
}

// Digits are plain decimal here, without underscores or radix prefixes. value is below 2^32 before
// each multiplication, so the 64-bit product cannot overflow; 4294967296 is no match.
std::optional<std::pair<DescendantLevel, std::size_t>> Parser::level(std::size_t pos) const {
  if (auto end = keyword_at(pos, "last")) return std::pair{DescendantLevel{true, 0}, *end};
  std::size_t end = pos;
  std::uint64_t value = 0;
  while (end < text_.size() && base::is_ascii_digit(text_[end])) {
    value = value * 10 + static_cast<std::uint64_t>(text_[end] - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    ++end;
  }
  if (end == pos) return std::nullopt;
  return std::pair{DescendantLevel{false, static_cast<std::uint32_t>(value)}, end};
}

// ---------------------------------------------------------------------------------
// Predicates

std::optional<Parsed<PathPredicate>> Parser::predicate(std::size_t pos) {
  // A second visit to the same offset returns the stored outcome, a stored failure included.
  // predicate_primary() and primary() both try the content of a parenthesis as a predicate, so
  // without this the work would multiply with each level of parentheses.
  auto& entry = predicate_memo_[pos];
  if (entry.done) return entry.result;
  auto result = predicate_uncached(pos);
  // A fatal error is not a result for this offset, so nothing is stored.
  if (failed()) return std::nullopt;
  entry.done = true;
  entry.result = result;
  return result;
}

// Builds a left-leaning chain of Or nodes over and_predicate(), so && binds tighter: p || q && r
// becomes p || (q && r).
std::optional<Parsed<PathPredicate>> Parser::predicate_uncached(std::size_t pos) {
  if (!step()) return std::nullopt;
  auto left = and_predicate(pos);
  if (!left) return std::nullopt;
  while (true) {
    std::size_t op = skip_blanks(left->end);
    if (!literal_at(op, "||")) break;
    auto right = and_predicate(skip_blanks(op + 2));
    if (failed()) return std::nullopt;
    // left still ends before the operator, so the operator stays unread and the caller finds it
    // there.
    if (!right) break;
    PathPredicate node;
    node.kind = PathPredicate::Kind::Or;
    node.inner = left->node;
    node.inner_right = right->node;
    left = deep_enough(Parsed<PathPredicate>{box(std::move(node)), right->end,
                                             1 + std::max(left->depth, right->depth)});
    if (!left) return std::nullopt;
  }
  return left;
}

std::optional<Parsed<PathPredicate>> Parser::and_predicate(std::size_t pos) {
  if (!step()) return std::nullopt;
  auto left = predicate_primary(pos);
  if (!left) return std::nullopt;
  while (true) {
    std::size_t op = skip_blanks(left->end);
    if (!literal_at(op, "&&")) break;
    auto right = predicate_primary(skip_blanks(op + 2));
    if (failed()) return std::nullopt;
    if (!right) break;
    PathPredicate node;
    node.kind = PathPredicate::Kind::And;
    node.inner = left->node;
    node.inner_right = right->node;
    left = deep_enough(Parsed<PathPredicate>{box(std::move(node)), right->end,
                                             1 + std::max(left->depth, right->depth)});
    if (!left) return std::nullopt;
  }
  return left;
}

// Tries the readings in a fixed order, and one that fails part-way falls through to the next. The
// comparison goes before the parenthesised forms because a leading ( may open an operand, as in (1
// + 2) == 3.
std::optional<Parsed<PathPredicate>> Parser::predicate_primary(std::size_t pos) {
  if (!step()) return std::nullopt;
  // Comparison, starts with and like_regex all begin with an expression; it is parsed
  // once (memoised) and what follows it decides.
  if (auto left = expr(pos)) {
    std::size_t after = skip_blanks(left->end);
    // Spellings that extend another stand before it. If < came ahead of <=, the text <= 3 would
    // match < and then find no expression at = 3.
    static constexpr std::pair<std::string_view, PathCompareOp> kOps[] = {
        {"==", PathCompareOp::Eq}, {"!=", PathCompareOp::NotEq}, {"<>", PathCompareOp::NotEq},
        {"<=", PathCompareOp::Le}, {"<", PathCompareOp::Lt},     {">=", PathCompareOp::Ge},
        {">", PathCompareOp::Gt}};
    for (const auto& [spelling, op] : kOps) {
      if (!literal_at(after, spelling)) continue;
      auto right = expr(skip_blanks(after + spelling.size()));
      if (failed()) return std::nullopt;
      if (right) {
        PathPredicate node;
        node.kind = PathPredicate::Kind::Compare;
        node.compare = op;
        node.left = left->node;
        node.right = right->node;
        return deep_enough(Parsed<PathPredicate>{box(std::move(node)), right->end,
                                                 1 + std::max(left->depth, right->depth)});
      }
      // The first spelling that matches is the operator; shorter ones are not tried when its right
      // operand is missing.
      break;
    }
    if (failed()) return std::nullopt;
  } else if (failed()) {
    return std::nullopt;
  }
  // ( p ) is unknown
  if (at(pos, '(')) {
    if (!enter()) return std::nullopt;
    auto inner = predicate(skip_blanks(pos + 1));
    leave();
    if (failed()) return std::nullopt;
    if (inner) {
      std::size_t close = skip_blanks(inner->end);
      if (at(close, ')')) {
        if (auto is = keyword_at(skip_blanks(close + 1), "is")) {
          if (auto unknown = keyword_at(skip_blanks(*is), "unknown")) {
            PathPredicate node;
            node.kind = PathPredicate::Kind::IsUnknown;
            node.inner = inner->node;
            return deep_enough(
                Parsed<PathPredicate>{box(std::move(node)), *unknown, inner->depth + 1});
          }
        }
      }
    }
  }
  // This call is answered from expr_memo_, so the expression is not parsed again.
  if (auto left = expr(pos)) {
    std::size_t after = skip_blanks(left->end);
    // expr starts with prefix
    if (auto starts = keyword_at(after, "starts")) {
      if (auto with = keyword_at(skip_blanks(*starts), "with")) {
        std::size_t p = skip_blanks(*with);
        PathLiteral prefix;
        std::optional<std::size_t> end;
        // The prefix is a string or a variable; with anything else end stays empty and this
        // reading is dropped.
        if (auto s = string_literal(p)) {
          prefix.kind = PathLiteral::Kind::String;
          prefix.text = std::move(s->first);
          end = s->second;
        } else if (auto v = variable(p)) {
          prefix.kind = PathLiteral::Kind::Variable;
          prefix.text = std::move(v->first);
          end = v->second;
        }
        if (end) {
          PathPredicate node;
          node.kind = PathPredicate::Kind::StartsWith;
          node.left = left->node;
          node.prefix = with_literal_value(std::move(prefix));
          return deep_enough(Parsed<PathPredicate>{box(std::move(node)), *end, left->depth + 1});
        }
      }
    }
    // expr like_regex pattern [flag flags]
    if (auto kw = keyword_at(after, "like_regex")) {
      if (auto pattern = string_literal(skip_blanks(*kw))) {
        std::size_t end = pattern->second;
        std::string flags;
        // The flag clause is taken whole: if no string follows the word, end stays behind the
        // pattern and flag is left unread.
        if (auto flag_kw = keyword_at(skip_blanks(end), "flag")) {
          if (auto f = string_literal(skip_blanks(*flag_kw))) {
            flags = std::move(f->first);
            end = f->second;
          }
        }
        auto compiled = compile_like_regex(pattern->first, flags);
        if (!compiled) {
          // A pattern that does not compile refuses the whole path with its own message, instead
          // of letting another reading turn it into a syntax error.
          refuse(std::move(compiled.error()));
          return std::nullopt;
        }
        PathPredicate node;
        node.kind = PathPredicate::Kind::LikeRegex;
        node.left = left->node;
        node.regex = std::move(*compiled);
        return deep_enough(Parsed<PathPredicate>{box(std::move(node)), end, left->depth + 1});
      }
    }
  }
  if (failed()) return std::nullopt;
  // ! primary
  if (at(pos, '!')) {
    // Negation takes a parenthesis or exists, not a bare comparison: !(@.a == 1) parses, !@.a == 1
    // does not.
    auto inner = paren_or_exists(skip_blanks(pos + 1));
    if (failed() || !inner) return std::nullopt;
    PathPredicate node;
    node.kind = PathPredicate::Kind::Not;
    node.inner = inner->node;
    return deep_enough(Parsed<PathPredicate>{box(std::move(node)), inner->end, inner->depth + 1});
  }
  return paren_or_exists(pos);
}

// A parenthesised predicate returns the inner node with its depth unchanged, so the parentheses
// leave no node and just end moves past the closing one. exists wraps an expression and adds a
// level.
std::optional<Parsed<PathPredicate>> Parser::paren_or_exists(std::size_t pos) {
  if (!step()) return std::nullopt;
  if (at(pos, '(')) {
    if (!enter()) return std::nullopt;
    auto inner = predicate(skip_blanks(pos + 1));
    leave();
    if (failed()) return std::nullopt;
    if (inner) {
      std::size_t close = skip_blanks(inner->end);
      if (at(close, ')')) return Parsed<PathPredicate>{inner->node, close + 1, inner->depth};
    }
    return std::nullopt;
  }
  auto kw = keyword_at(pos, "exists");
  if (!kw) return std::nullopt;
  std::size_t open = skip_blanks(*kw);
  if (!at(open, '(')) return std::nullopt;
  if (!enter()) return std::nullopt;
  auto operand = expr(skip_blanks(open + 1));
  leave();
  if (failed() || !operand) return std::nullopt;
  std::size_t close = skip_blanks(operand->end);
  if (!at(close, ')')) return std::nullopt;
  PathPredicate node;
  node.kind = PathPredicate::Kind::Exists;
  node.left = operand->node;
  return deep_enough(Parsed<PathPredicate>{box(std::move(node)), close + 1, operand->depth + 1});
}

// ---------------------------------------------------------------------------------
// Expressions

std::optional<Parsed<PathExpr>> Parser::expr(std::size_t pos) {
  // Works as predicate() does. predicate_primary() asks for the same offset twice, and run() asks
  // again after the predicate reading has failed.
  auto& entry = expr_memo_[pos];
  if (entry.done) return entry.result;
  auto result = expr_uncached(pos);
  if (failed()) return std::nullopt;
  entry.done = true;
  entry.result = result;
  return result;
}

Parsed<PathExpr> make_binary(PathBinaryOp op, const Parsed<PathExpr>& l,
                             const Parsed<PathExpr>& r) {
  PathExpr node;
  node.kind = PathExpr::Kind::Binary;
  node.binary = op;
  node.base = l.node;
  node.right = r.node;
  return {box(std::move(node)), r.end, 1 + std::max(l.depth, r.depth)};
}

// Folds to the left, so 5 - 2 - 1 is built as (5 - 2) - 1. A sign after the operator belongs to
// the right operand: 1 - -2 subtracts a negated 2.
std::optional<Parsed<PathExpr>> Parser::expr_uncached(std::size_t pos) {
  if (!step()) return std::nullopt;
  auto left = multiplicative(pos);
  if (!left) return std::nullopt;
  while (true) {
    std::size_t op = skip_blanks(left->end);
    if (!at(op, '+') && !at(op, '-')) break;
    auto right = multiplicative(skip_blanks(op + 1));
    if (failed()) return std::nullopt;
    if (!right) break;
    left = deep_enough(
        make_binary(text_[op] == '+' ? PathBinaryOp::Add : PathBinaryOp::Sub, *left, *right));
    if (!left) return std::nullopt;
  }
  return left;
}

std::optional<Parsed<PathExpr>> Parser::multiplicative(std::size_t pos) {
  if (!step()) return std::nullopt;
  auto left = unary(pos);
  if (!left) return std::nullopt;
  while (true) {
    std::size_t op = skip_blanks(left->end);
    PathBinaryOp kind;
    if (at(op, '*')) {
      kind = PathBinaryOp::Mul;
    } else if (at(op, '/')) {
      kind = PathBinaryOp::Div;
    } else if (at(op, '%')) {
      kind = PathBinaryOp::Mod;
    } else {
      break;
    }
    auto right = unary(skip_blanks(op + 1));
    if (failed()) return std::nullopt;
    if (!right) break;
    left = deep_enough(make_binary(kind, *left, *right));
    if (!left) return std::nullopt;
  }
  return left;
}

// Lets unary() drop a plus in front of a plain number, so +1 yields the same tree as 1. A plus
// before other operands stays as a node.
bool is_bare_numeric_literal(const PathExpr& e) {
  return e.kind == PathExpr::Kind::Primary && e.primary.kind == PathPrimary::Kind::Literal &&
         e.primary.literal.kind == PathLiteral::Kind::Numeric;
}

// Accessors are attached before the signs are applied, so -$.a.b negates the member and not the
// root. For -+1 the plus is dropped on the literal and the minus becomes the one Unary node.
std::optional<Parsed<PathExpr>> Parser::unary(std::size_t pos) {
  if (!step()) return std::nullopt;
  // Signs are read in a loop, not by recursion, so a long run of them cannot exhaust
  // the stack; they apply innermost first.
  std::vector<PathUnaryOp> signs;
  std::size_t p = pos;
  while (at(p, '+') || at(p, '-')) {
    signs.push_back(text_[p] == '+' ? PathUnaryOp::Plus : PathUnaryOp::Minus);
    p = skip_blanks(p + 1);
    // Checked while reading, so the list of signs cannot grow with a long text before the depth
    // check below would stop it.
    if (static_cast<int>(signs.size()) > kMaxPathTreeDepth) {
      refuse(fmt::format("expression nested deeper than {} levels", kMaxPathTreeDepth));
      return std::nullopt;
    }
  }
  auto operand = primary(p);
  if (!operand) return std::nullopt;
  while (true) {
    // accessor() itself counts no step, so the loop counts one for it and a long chain can still
    // be cancelled.
    if (!step()) return std::nullopt;
    auto next = accessor(*operand, skip_blanks(operand->end));
    if (failed()) return std::nullopt;
    if (!next) break;
    operand = deep_enough(*next);
    if (!operand) return std::nullopt;
  }
  for (auto it = signs.rbegin(); it != signs.rend(); ++it) {
    if (*it == PathUnaryOp::Plus && is_bare_numeric_literal(*operand->node)) continue;
    PathExpr node;
    node.kind = PathExpr::Kind::Unary;
    node.unary = *it;
    node.base = operand->node;
    operand = deep_enough(Parsed<PathExpr>{box(std::move(node)), operand->end, operand->depth + 1});
    if (!operand) return std::nullopt;
  }
  return operand;
}

Parsed<PathExpr> primary_node(PathPrimary primary, std::size_t end) {
  PathExpr node;
  node.kind = PathExpr::Kind::Primary;
  node.primary = std::move(primary);
  return {box(std::move(node)), end, 1};
}

Parsed<PathExpr> literal_node(PathLiteral literal, std::size_t end) {
  PathPrimary p;
  p.kind = PathPrimary::Kind::Literal;
  p.literal = with_literal_value(std::move(literal));
  return primary_node(std::move(p), end);
}

// null, true and false are matched in exact case, last in any case. variable() goes before the
// bare $, otherwise $x would be read as the root followed by a stray x.
std::optional<Parsed<PathExpr>> Parser::primary(std::size_t pos) {
  if (!step()) return std::nullopt;
  if (literal_at(pos, "null")) return literal_node(PathLiteral{}, pos + 4);
  if (literal_at(pos, "true"))
    return literal_node(PathLiteral{PathLiteral::Kind::Bool, true, {}, {}, {}}, pos + 4);
  if (literal_at(pos, "false"))
    return literal_node(PathLiteral{PathLiteral::Kind::Bool, false, {}, {}, {}}, pos + 5);
  if (auto n = number(pos)) return literal_node(std::move(n->first), n->second);
  if (auto s = string_literal(pos)) {
    return literal_node(PathLiteral{PathLiteral::Kind::String, false, std::move(s->first), {}, {}},
                        s->second);
  }
  if (auto v = variable(pos)) {
    return literal_node(
        PathLiteral{PathLiteral::Kind::Variable, false, std::move(v->first), {}, {}}, v->second);
  }
  if (at(pos, '$')) return primary_node(PathPrimary{PathPrimary::Kind::Root, {}, {}}, pos + 1);
  if (at(pos, '@')) return primary_node(PathPrimary{PathPrimary::Kind::Current, {}, {}}, pos + 1);
  if (auto end = keyword_at(pos, "last")) {
    return primary_node(PathPrimary{PathPrimary::Kind::Last, {}, {}}, *end);
  }
  if (!at(pos, '(')) return std::nullopt;
  if (!enter()) return std::nullopt;
  std::size_t content = skip_blanks(pos + 1);
  std::optional<Parsed<PathExpr>> result;
  // Content that reads both ways is taken as a predicate. In ((1 == 2)) the inner parenthesis is a
  // valid expression as well, but the predicate reading is tried first and wins.
  if (auto p = predicate(content)) {
    std::size_t close = skip_blanks(p->end);
    if (at(close, ')')) {
      PathPrimary paren;
      paren.kind = PathPrimary::Kind::Paren;
      paren.paren = box(ExprOrPredicate{p->node});
      auto node = primary_node(std::move(paren), close + 1);
      node.depth = p->depth + 1;
      result = node;
    }
  }
  if (!result && !failed()) {
    if (auto e = expr(content)) {
      std::size_t close = skip_blanks(e->end);
      if (at(close, ')')) {
        // A Primary needs no further grouping, so (5) gives the same node as 5, and ((1 + 2))
        // holds one Paren. Other kinds keep a Paren node around them.
        if (e->node->kind == PathExpr::Kind::Primary) {
          result = Parsed<PathExpr>{e->node, close + 1, e->depth};
        } else {
          PathPrimary paren;
          paren.kind = PathPrimary::Kind::Paren;
          paren.paren = box(ExprOrPredicate{e->node});
          auto node = primary_node(std::move(paren), close + 1);
          node.depth = e->depth + 1;
          result = node;
        }
      }
    }
  }
  // One leave() covers both readings, since nothing between enter() and here returns early.
  leave();
  if (failed() || !result) return std::nullopt;
  return deep_enough(*result);
}

// ---------------------------------------------------------------------------------
// Accessors

Parsed<PathExpr> make_accessor(const Parsed<PathExpr>& base, AccessorOp op, std::size_t end,
                               int extra_depth = 0) {
  PathExpr node;
  node.kind = PathExpr::Kind::Accessor;
  node.base = base.node;
  node.accessor = std::move(op);
  // The depth of a filter or subscript counts beside that of the base: base 1 and filter 2 give 3.
  // The limit is not tested here; unary() applies deep_enough() to the result.
  return {box(std::move(node)), end, 1 + std::max(base.depth, extra_depth)};
}

// Reads one accessor at pos, or returns nullopt when the chain ends there. .** must be tested
// before its prefix .*, or the second star would be left over as a multiplication.
std::optional<Parsed<PathExpr>> Parser::accessor(const Parsed<PathExpr>& base, std::size_t pos) {
  if (literal_at(pos, ".**")) return descendant(base, pos + 3);
  if (literal_at(pos, ".*")) {
    AccessorOp op;
    op.kind = AccessorKind::MemberWildcard;
    return make_accessor(base, std::move(op), pos + 2);
  }
  if (at(pos, '[')) {
    std::size_t star = skip_blanks(pos + 1);
    if (at(star, '*')) {
      std::size_t close = skip_blanks(star + 1);
      if (at(close, ']')) {
        AccessorOp op;
        op.kind = AccessorKind::ElementWildcard;
        return make_accessor(base, std::move(op), close + 1);
      }
    }
  }
  if (at(pos, '.')) {
    // A method needs its parentheses, so $.size() calls the method and $.size falls through to the
    // member named size.
    if (auto m = method_call(base, pos)) return m;
    if (failed()) return std::nullopt;
    std::size_t key = skip_blanks(pos + 1);
    std::optional<std::pair<std::string, std::size_t>> name = string_literal(key);
    if (!name) name = identifier(key);
    if (name) {
      AccessorOp op;
      op.kind = AccessorKind::Member;
      op.text = std::move(name->first);
      return make_accessor(base, std::move(op), name->second);
    }
  }
  if (at(pos, '[')) {
    if (auto s = subscripts(base, pos)) return s;
    if (failed()) return std::nullopt;
  }
  if (at(pos, '?')) {
    std::size_t open = skip_blanks(pos + 1);
    if (!at(open, '(')) return std::nullopt;
    if (!enter()) return std::nullopt;
    auto p = predicate(skip_blanks(open + 1));
    leave();
    if (failed() || !p) return std::nullopt;
    std::size_t close = skip_blanks(p->end);
    if (!at(close, ')')) return std::nullopt;
    AccessorOp op;
    op.kind = AccessorKind::Filter;
    op.filter = p->node;
    return make_accessor(base, std::move(op), close + 1, p->depth);
  }
  return std::nullopt;
}

// pos is just past .**. The braces are taken whole or not at all: if they do not read as one level
// or as two joined by to, end stays at pos, op.levels keeps its default and the brace is left
// unread.
std::optional<Parsed<PathExpr>> Parser::descendant(const Parsed<PathExpr>& base, std::size_t pos) {
  AccessorOp op;
  op.kind = AccessorKind::Descendant;
  std::size_t end = pos;
  if (at(pos, '{')) {
    std::size_t p = skip_blanks(pos + 1);
    if (auto first = level(p)) {
      std::size_t after = skip_blanks(first->second);
      bool taken = false;
      if (auto to = keyword_at(after, "to")) {
        if (auto second = level(skip_blanks(*to))) {
          std::size_t close = skip_blanks(second->second);
          if (at(close, '}')) {
            op.levels.first = first->first;
            op.levels.last = second->first;
            // Equal bounds collapse to a single level: {3 to 3} gets the same kind as {3}.
            op.levels.kind = first->first == second->first ? DescendantLevels::Kind::One
                                                           : DescendantLevels::Kind::Range;
            end = close + 1;
            taken = true;
          }
        }
      }
      if (!taken && at(after, '}')) {
        op.levels.kind = DescendantLevels::Kind::One;
        op.levels.first = first->first;
        end = after + 1;
      }
    }
  }
  return make_accessor(base, std::move(op), end);
}

std::optional<Parsed<PathExpr>> Parser::method_call(const Parsed<PathExpr>& base, std::size_t pos) {
  // The first name that matches as a prefix decides, so longer names stand before their prefixes:
  // timestamp_tz before timestamp, both before time, and datetime before date. With time first,
  // .timestamp() would match it, find no parenthesis and be given up as a method.
  static constexpr std::pair<std::string_view, AccessorKind> kMethods[] = {
      {"type", AccessorKind::Type},
      {"size", AccessorKind::Size},
      {"double", AccessorKind::Double},
      {"ceiling", AccessorKind::Ceiling},
      {"floor", AccessorKind::Floor},
      {"abs", AccessorKind::Abs},
      {"keyvalue", AccessorKind::KeyValue},
      {"datetime", AccessorKind::Datetime},
      {"timestamp_tz", AccessorKind::TimestampTz},
      {"timestamp", AccessorKind::Timestamp},
      {"time_tz", AccessorKind::TimeTz},
      {"time", AccessorKind::Time},
      {"date", AccessorKind::Date},
      {"decimal", AccessorKind::Decimal},
      {"bigint", AccessorKind::BigInt},
      {"boolean", AccessorKind::Boolean},
      {"integer", AccessorKind::Integer},
      {"number", AccessorKind::Number},
      {"string", AccessorKind::String}};
  std::size_t name_at = skip_blanks(pos + 1);
  for (const auto& [name, kind] : kMethods) {
    auto name_end = keyword_at(name_at, name);
    if (!name_end) continue;
    std::size_t open = skip_blanks(*name_end);
    // Giving up here lets accessor() read the word as a key: $.sizes matches size, finds an s and
    // ends up as the member sizes.
    if (!at(open, '(')) return std::nullopt;
    AccessorOp op;
    op.kind = kind;
    std::size_t p = skip_blanks(open + 1);
    switch (kind) {
      case AccessorKind::Datetime:
        if (auto t = string_literal(p)) {
          op.text = std::move(t->first);
          p = t->second;
        }
        break;
      case AccessorKind::Decimal:
        // Both arguments are optional, and p advances past an argument only once it has been read.
        // In decimal(5,) it stays before the comma, so the test for the closing parenthesis fails.
        if (auto precision = signed_integer(p)) {
          op.precision = precision->first;
          p = precision->second;
          std::size_t comma = skip_blanks(p);
          if (at(comma, ',')) {
            if (auto scale = signed_integer(skip_blanks(comma + 1))) {
              op.scale = scale->first;
              p = scale->second;
            }
          }
        }
        break;
      case AccessorKind::Time:
      case AccessorKind::TimeTz:
      case AccessorKind::Timestamp:
      case AccessorKind::TimestampTz:
        if (auto precision = integer_literal(p)) {
          // integer_literal() saturates at the unsigned maximum, so the value is cut to the
          // int64_t maximum before the cast.
          op.precision = static_cast<std::int64_t>(
              std::min<std::uint64_t>(precision->first, std::numeric_limits<std::int64_t>::max()));
          p = precision->second;
        }
        break;
      default:
        break;
    }
    std::size_t close = skip_blanks(p);
    if (!at(close, ')')) return std::nullopt;
    return make_accessor(base, std::move(op), close + 1);
  }
  return std::nullopt;
}

// A list such as [0, 2 to 4] gives two subscripts, the first without an upper bound. The loop
// leaves by break rather than return so that leave() runs. end is set at the closing bracket
// alone, and an empty end means no match, as for [] or [1,].
std::optional<Parsed<PathExpr>> Parser::subscripts(const Parsed<PathExpr>& base, std::size_t pos) {
  if (!enter()) return std::nullopt;
  AccessorOp op;
  op.kind = AccessorKind::Element;
  int depth = 0;
  std::size_t p = pos + 1;
  std::optional<std::size_t> end;
  while (true) {
    auto from = expr(skip_blanks(p));
    if (failed() || !from) break;
    PathSubscript s;
    s.from = from->node;
    depth = std::max(depth, from->depth);
    p = from->end;
    if (auto to = keyword_at(skip_blanks(p), "to")) {
      auto last = expr(skip_blanks(*to));
      if (failed()) break;
      if (last) {
        s.to = last->node;
        depth = std::max(depth, last->depth);
        p = last->end;
      }
    }
    op.subscripts.push_back(std::move(s));
    p = skip_blanks(p);
    if (at(p, ',')) {
      ++p;
      continue;
    }
    if (at(p, ']')) end = p + 1;
    break;
  }
  leave();
  if (failed() || !end) return std::nullopt;
  return make_accessor(base, std::move(op), *end, depth);
}

// ---------------------------------------------------------------------------------
// Placement checks

std::optional<std::string> Parser::check_content(const ExprOrPredicate& c, bool f, bool s) {
  // f says that @ may stand here, s that last may. The first violation found is returned as the
  // message; nullopt means that the tree passes.
  return c.is_predicate() ? check_predicate(c.predicate(), f, s) : check_expr(c.expr(), f, s);
}

// Parsing ignores placement, as memo entries are keyed by offset alone, so these rules are applied
// to the finished tree. The base of an accessor is checked with the outer flags, before the
// accessor's own contents.
std::optional<std::string> Parser::check_expr(const PathExpr& e, bool f, bool s) {
  switch (e.kind) {
    case PathExpr::Kind::Primary:
      if (e.primary.kind == PathPrimary::Kind::Current && !f) {
        return "@ is not allowed in root expressions";
      }
      if (e.primary.kind == PathPrimary::Kind::Last && !s) {
        return "LAST is allowed only in array subscripts";
      }
      if (e.primary.kind == PathPrimary::Kind::Paren) return check_content(*e.primary.paren, f, s);
      return std::nullopt;
    case PathExpr::Kind::Accessor:
      if (auto err = check_expr(*e.base, f, s)) return err;
      if (e.accessor.kind == AccessorKind::Element) {
        for (const PathSubscript& sub : e.accessor.subscripts) {
          // Subscript bounds get both flags, so $[last] and $[@.n] pass even outside a filter.
          if (auto err = check_expr(*sub.from, true, true)) return err;
          if (sub.to) {
            if (auto err = check_expr(*sub.to, true, true)) return err;
          }
        }
      }
      // A filter permits @ but not last by itself: $ ? (@ == last) is refused, while a filter
      // written inside a subscript inherits s.
      if (e.accessor.kind == AccessorKind::Filter)
        return check_predicate(*e.accessor.filter, true, s);
      return std::nullopt;
    case PathExpr::Kind::Unary:
      return check_expr(*e.base, f, s);
    case PathExpr::Kind::Binary:
      if (auto err = check_expr(*e.base, f, s)) return err;
      return check_expr(*e.right, f, s);
  }
  return std::nullopt;
}

// The flags pass through unchanged, as a predicate opens no new scope. A starts with prefix and a
// compiled pattern hold no expression, so they need no check.
std::optional<std::string> Parser::check_predicate(const PathPredicate& p, bool f, bool s) {
  switch (p.kind) {
    case PathPredicate::Kind::Compare:
      if (auto err = check_expr(*p.left, f, s)) return err;
      return check_expr(*p.right, f, s);
    case PathPredicate::Kind::Exists:
    case PathPredicate::Kind::StartsWith:
    case PathPredicate::Kind::LikeRegex:
      return check_expr(*p.left, f, s);
    case PathPredicate::Kind::And:
    case PathPredicate::Kind::Or:
      if (auto err = check_predicate(*p.inner, f, s)) return err;
      return check_predicate(*p.inner_right, f, s);
    case PathPredicate::Kind::Not:
    case PathPredicate::Kind::IsUnknown:
      return check_predicate(*p.inner, f, s);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------
// Entry

std::expected<JsonPath, PathParseError> Parser::run() {
  // Used on each way out, failures included, so the step count is filled in whenever the caller
  // asked for one.
  auto finish = [&](std::expected<JsonPath, PathParseError> r) {
    if (options_.steps != nullptr) *options_.steps = steps_;
    return r;
  };
  // A text of white space alone (Unicode White_Space) is no path at all.
  if (sql::parser::is_blank(text_)) {
    return finish(
        std::unexpected(PathParseError{PathParseError::Kind::Refused, "empty jsonpath", 0}));
  }
  JsonPath path;
  std::size_t pos = skip_blanks(0);
  // The mode word is optional. lax leaves path.mode at its default, so it reads the same as no
  // word at all.
  if (auto end = keyword_at(pos, "strict")) {
    path.mode = PathMode::Strict;
    pos = *end;
  } else if (auto lax_end = keyword_at(pos, "lax")) {
    pos = *lax_end;
  }
  pos = skip_blanks(pos);
  auto syntax_error = [&](std::size_t at) {
    return std::unexpected(
        PathParseError{PathParseError::Kind::Syntax, syntax_error_message(text_, at), at});
  };
  bool have_body = false;
  // A predicate counts as the body only when it reaches the end of the text. A match of just the
  // front part is dropped and the text is read as an expression.
  if (auto p = predicate(pos); p && skip_blanks(p->end) == text_.size()) {
    path.body = ExprOrPredicate{p->node};
    have_body = true;
  }
  // A fatal error is tested first, or the missing result would be reported as a syntax error.
  if (fatal_) return finish(std::unexpected(*fatal_));
  if (!have_body) {
    auto e = expr(pos);
    if (fatal_) return finish(std::unexpected(*fatal_));
    // The reported offset is the start of the body when nothing matched, else the first non-blank
    // byte left over: in $.a b that is offset 4.
    if (!e) return finish(syntax_error(pos));
    std::size_t rest = skip_blanks(e->end);
    if (rest != text_.size()) return finish(syntax_error(rest));
    path.body = ExprOrPredicate{e->node};
  }
  // At the root neither @ nor last may stand, so both flags start out false.
  if (auto err = check_content(path.body, false, false)) {
    return finish(std::unexpected(PathParseError{PathParseError::Kind::Refused, *err, 0}));
  }
  return finish(std::move(path));
}

}  // namespace

std::expected<JsonPath, PathParseError> parse_json_path(std::string_view text,
                                                        PathParseOptions options) {
  Parser parser(text, options);
  return parser.run();
}

}  // namespace keldorn::json_path
