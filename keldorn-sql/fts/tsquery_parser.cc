/*
 * Reads tsquery syntax into a tree by recursive descent, then rebuilds that tree with each lexeme
 * normalized for the text search configuration, and encodes the result. Or binds loosest, then
 * And, then Not, then Phrase; each parsing level calls the next tighter one, and brackets go back
 * to Or. Subtrees carry their depth upwards, so the node and depth limits stop a query while it is
 * being built. The word-character test that ends an unquoted lexeme here also splits web-search
 * items.
 */
#include "keldorn-sql/fts/tsquery_parser.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "keldorn-base/ascii.h"
#include "keldorn-base/utf8.h"
#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/fts/tokenizer.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/invalid_value_failure.h"

namespace keldorn::sql {

namespace {

using Kind = TsQueryNode::Kind;
using Node = std::unique_ptr<TsQueryNode>;

// `depth` is the height of the subtree, 1 for a lexeme, kept beside the node so that joining two
// subtrees needs no new walk.
struct Parsed {
  Node node;
  std::uint32_t depth = 1;
};

// Serves one query(): pos_ only moves forward and the counters are not reset. a | b & c <-> d is
// read as a | (b & (c <-> d)).
class Parser {
 public:
  Parser(std::string_view input, const buffer::CancelFlag* cancel)
      : input_(input), cancel_(cancel) {}

  SqlResult<Node> query() {
    auto root = parse_or();
    if (!root) return std::unexpected(std::move(root.error()));
    if (auto ok = skip_space(); !ok) return std::unexpected(ok.error());
    // The operator loops stop quietly at a character they do not know, so the "b" in "a b" or a
    // stray ")" is reported here.
    if (pos_ < input_.size()) {
      return invalid_value_failure(
          fmt::format("unexpected trailing input in tsquery: {}", input_.substr(pos_)));
    }
    if (auto ok = check_tsquery_complexity(*root->node); !ok) return std::unexpected(ok.error());
    if (buffer::is_cancelled(cancel_)) return std::unexpected(interrupted_error());
    return std::move(root->node);
  }

 private:
  SqlResult<void> step() {
    if (cancel_ != nullptr && polls_++ % CancellationPoll::kStepsPerRead == 0 &&
        buffer::is_cancelled(cancel_)) {
      return std::unexpected(interrupted_error());
    }
    return {};
  }

  SqlResult<void> skip_space() {
    while (pos_ < input_.size() && base::is_ascii_space_no_vtab(input_[pos_])) {
      if (auto ok = step(); !ok) return ok;
      ++pos_;
    }
    return {};
  }

  // False at the end of the input, so callers need no bounds test of their own.
  bool at(char c) const { return pos_ < input_.size() && input_[pos_] == c; }

  // Counts one built node of `depth`.
  SqlResult<void> account(std::uint32_t depth) {
    if (auto ok = step(); !ok) return ok;
    if (++nodes_ > kMaxTsQueryNodes || depth > kMaxTsQueryDepth) {
      return std::unexpected(tsquery_complexity_error());
    }
    return {};
  }

  SqlResult<Parsed> binary(Kind kind, Parsed left, Parsed right, std::uint16_t distance = 0) {
    const std::uint32_t depth = std::max(left.depth, right.depth) + 1;
    if (auto ok = account(depth); !ok) return std::unexpected(ok.error());
    return Parsed{
        make_tsquery_operator(kind, std::move(left.node), std::move(right.node), distance), depth};
  }

  // Operator chains loop: only "(" and "!" recurse.
  SqlResult<Parsed> chain(char op, Kind kind, SqlResult<Parsed> (Parser::*operand)()) {
    auto left = (this->*operand)();
    if (!left) return left;
    while (true) {
      if (auto ok = skip_space(); !ok) return std::unexpected(ok.error());
      // Leaves pos_ on the unknown character for the caller, which may be waiting for a looser
      // operator or a ")".
      if (!at(op)) return left;
      ++pos_;
      auto right = (this->*operand)();
      if (!right) return right;
      left = binary(kind, std::move(*left), std::move(*right));
      if (!left) return left;
    }
  }

  SqlResult<Parsed> parse_or() { return chain('|', Kind::Or, &Parser::parse_and); }
  SqlResult<Parsed> parse_and() { return chain('&', Kind::And, &Parser::parse_unary); }

  SqlResult<Parsed> parse_unary() {
    if (auto ok = skip_space(); !ok) return std::unexpected(ok.error());
    // The operand is another unary, phrase included: !a <-> b is read as !(a <-> b). Operands of a
    // phrase are primaries, so a Not inside one has to be bracketed.
    if (at('!')) {
      ++pos_;
      // Tested before recursing, which bounds the stack. level_ starts at 1, so 63 nested "!" over
      // a lexeme pass, giving depth 64, and one more is refused.
      if (level_ >= kMaxTsQueryDepth) return std::unexpected(tsquery_complexity_error());
      ++level_;
      auto operand = parse_unary();
      // level_ counts what is open now, so neighbours such as (a) & (b) do not add up.
      --level_;
      if (!operand) return operand;
      return finish_not(std::move(*operand));
    }
    auto left = parse_primary();
    if (!left) return left;
    while (true) {
      if (auto ok = skip_space(); !ok) return std::unexpected(ok.error());
      if (!at('<')) return left;
      auto distance = phrase_operator();
      if (!distance) return std::unexpected(distance.error());
      auto right = parse_primary();
      if (!right) return right;
      // Groups from the left like chain(), but with a distance for each operator: a <-> b <2> c
      // becomes (a <-> b) <2> c.
      left = binary(Kind::Phrase, std::move(*left), std::move(*right), *distance);
      if (!left) return left;
    }
  }

  SqlResult<Parsed> finish_not(Parsed operand) {
    const std::uint32_t depth = operand.depth + 1;
    if (auto ok = account(depth); !ok) return std::unexpected(ok.error());
    return Parsed{make_tsquery_operator(Kind::Not, std::move(operand.node)), depth};
  }

  bool is_digit() const { return pos_ < input_.size() && base::is_ascii_digit(input_[pos_]); }

  // Reads <-> as distance 1, the same as <1>. No white space is allowed inside the operator: "<
  // 2>" fails at the first test and "<2 >" at the last.
  SqlResult<std::uint16_t> phrase_operator() {
    ++pos_;  // '<'
    if (pos_ >= input_.size() || (input_[pos_] != '-' && !is_digit())) {
      return invalid_value_failure("expected distance after '<' in phrase op");
    }
    if (at('-')) {
      ++pos_;
      if (!at('>')) return invalid_value_failure("expected '<->' phrase op");
      ++pos_;
      return 1;
    }
    const std::size_t start = pos_;
    while (is_digit()) {
      if (auto ok = step(); !ok) return std::unexpected(ok.error());
      ++pos_;
    }
    const std::string_view digits = input_.substr(start, pos_ - start);
    std::uint32_t value = 0;
    for (const char d : digits) {
      value = value * 10 + static_cast<std::uint32_t>(d - '0');
      // Testing after each digit keeps the sum in 32 bits: it is at most 65535 before the next
      // step, so at most 655359 after it. Leading zeros do no harm, and <007> is 7.
      if (value > 0xFFFF)
        return invalid_value_failure(fmt::format("invalid phrase distance: {}", digits));
    }
    // 70000 has already failed above as invalid; 0 and values such as 20000 fail here as out of
    // range.
    if (value == 0 || value > kMaxPhraseDistance) {
      return invalid_value_failure(
          fmt::format("phrase distance {} out of range 1..={}", value, kMaxPhraseDistance));
    }
    if (!at('>')) return invalid_value_failure("expected '>' after distance");
    ++pos_;
    return static_cast<std::uint16_t>(value);
  }

  SqlResult<Parsed> parse_primary() {
    if (auto ok = skip_space(); !ok) return std::unexpected(ok.error());
    if (at('(')) {
      // Brackets share level_ with "!", so deep nesting is refused even where it would add no tree
      // level: 64 brackets around a single lexeme fail.
      if (level_ >= kMaxTsQueryDepth) return std::unexpected(tsquery_complexity_error());
      ++pos_;
      ++level_;
      auto inner = parse_or();
      --level_;
      if (!inner) return inner;
      if (auto ok = skip_space(); !ok) return std::unexpected(ok.error());
      if (!at(')')) return invalid_value_failure("missing closing paren");
      ++pos_;
      // Brackets only steer the grouping and leave no node of their own.
      return inner;
    }
    std::string text;
    if (at('\'')) {
      const std::size_t start = ++pos_;
      // Anything up to the next quote belongs to the lexeme, spaces and operators included: 'a &
      // b' is a single lexeme. Its bytes are not validated until normalization.
      while (pos_ < input_.size() && input_[pos_] != '\'') {
        if (auto ok = step(); !ok) return std::unexpected(ok.error());
        ++pos_;
      }
      if (pos_ >= input_.size())
        return invalid_value_failure("unterminated quoted lexeme in tsquery");
      text.assign(input_.substr(start, pos_ - start));
      ++pos_;
      if (text.empty()) return invalid_value_failure("empty lexeme in tsquery");
    } else {
      const std::size_t start = pos_;
      while (pos_ < input_.size()) {
        const std::size_t length = tsquery_word_char_length(input_, pos_);
        if (length == 0) break;
        if (auto ok = step(); !ok) return std::unexpected(ok.error());
        pos_ += length;
      }
      // Also catches an operator with nothing after it: "a &" arrives here at the end of the
      // input.
      if (pos_ == start)
        return invalid_value_failure(fmt::format("expected lexeme at: {}", input_.substr(pos_)));
      text.assign(input_.substr(start, pos_ - start));
    }
    if (text.size() > kMaxLexemeBytes) return std::unexpected(lexeme_too_long_error(text.size()));
    std::uint8_t weights = 0;
    bool prefix = false;
    // The ':' must follow the lexeme directly. Flags may come in any order and repeat: ":*AB" sets
    // prefix and the mask 8 | 4 = 12. A ':' with no flags changes nothing, and the first other
    // character ends the list and is left for the caller.
    if (at(':')) {
      ++pos_;
      while (pos_ < input_.size()) {
        const char c = input_[pos_];
        if (c == '*') {
          prefix = true;
        } else if (c == 'A' || c == 'a') {
          weights |= 8;
        } else if (c == 'B' || c == 'b') {
          weights |= 4;
        } else if (c == 'C' || c == 'c') {
          weights |= 2;
        } else if (c == 'D' || c == 'd') {
          weights |= 1;
        } else {
          break;
        }
        if (auto ok = step(); !ok) return std::unexpected(ok.error());
        ++pos_;
      }
    }
    if (auto ok = account(1); !ok) return std::unexpected(ok.error());
    return Parsed{make_tsquery_lexeme(std::move(text), weights, prefix), 1};
  }

  std::string_view input_;
  const buffer::CancelFlag* cancel_;
  std::size_t pos_ = 0;
  std::uint64_t polls_ = 0;
  std::uint32_t level_ = 1;
  std::uint64_t nodes_ = 0;
};

// Builds a new tree of the same shape and leaves the old one untouched. It recurses, so the input
// must already be within the depth limit; since no node is added or removed, the limits on nodes
// and depth still hold afterwards.
class Normalizer {
 public:
  Normalizer(TextSearchConfig config, const buffer::CancelFlag* cancel)
      : config_(config), cancel_(cancel) {}

  SqlResult<Node> node(const TsQueryNode& n) {
    if (cancel_ != nullptr && count_++ % CancellationPoll::kStepsPerRead == 0 &&
        buffer::is_cancelled(cancel_)) {
      return std::unexpected(interrupted_error());
    }
    if (n.kind == Kind::Lexeme) return lexeme(n);
    auto left = node(*n.left);
    if (!left) return left;
    Node right;
    // A Not has no right child, and its copy gets a null one.
    if (n.right != nullptr) {
      auto r = node(*n.right);
      if (!r) return r;
      right = std::move(*r);
    }
    return make_tsquery_operator(n.kind, std::move(*left), std::move(right), n.distance);
  }

 private:
  SqlResult<Node> lexeme(const TsQueryNode& n) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(n.text.data()),
                                              n.text.size());
    // Quoted lexemes can hold arbitrary bytes, so they are validated before lexize sees them.
    if (!base::is_valid_utf8(bytes))
      return invalid_value_failure("tsquery lexeme has invalid UTF-8");
    auto lexeme = lexize(config_, n.text);
    if (buffer::is_cancelled(cancel_)) return std::unexpected(interrupted_error());
    // A stop word fails the whole query here, whereas the builders from ordinary text drop it.
    if (!lexeme)
      return invalid_value_failure(fmt::format("tsquery: lexeme '{}' is a stop-word", n.text));
    // The parser measured the raw text; the normalized lexeme can differ in length, so it is
    // measured again.
    if (lexeme->size() > kMaxLexemeBytes) {
      return std::unexpected(lexeme_too_long_error(lexeme->size()));
    }
    return make_tsquery_lexeme(std::move(*lexeme), n.weights, n.prefix);
  }

  TextSearchConfig config_;
  const buffer::CancelFlag* cancel_;
  std::uint64_t count_ = 0;
};

}  // namespace

// Returns the bytes the character takes, or 0 when it cannot be part of a word. `at` must lie
// inside `text`, since the first byte is read unchecked. Among ASCII characters, letters, digits
// and '_' qualify.
std::size_t tsquery_word_char_length(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) {
    const bool word = base::is_ascii_alnum(text[at]) || c == '_';
    return word ? 1 : 0;
  }
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 cp = 0;
  // U8_NEXT moves `i` past the character, so i - at is its length: 2 for "é". Malformed input
  // makes `cp` negative and counts as no word character.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i,
          static_cast<std::int32_t>(text.size()), cp);
  if (cp < 0) return 0;
  const auto category = static_cast<UCharCategory>(u_charType(cp));
  // Number characters beyond plain digits count too, so "²" is part of a word.
  const bool word = u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) ||
                    category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
                    category == U_OTHER_NUMBER;
  return word ? static_cast<std::size_t>(i) - at : 0;
}

SqlResult<std::unique_ptr<TsQueryNode>> parse_tsquery_text(std::string_view text,
                                                           const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return Parser(text, cancel).query();
}

SqlResult<std::unique_ptr<TsQueryNode>> normalize_tsquery(const TsQueryNode& tree,
                                                          TextSearchConfig config,
                                                          const buffer::CancelFlag* cancel) {
  return Normalizer(config, cancel).node(tree);
}

SqlResult<Value> eval_to_tsquery(TextSearchConfig config, std::string_view text,
                                 const buffer::CancelFlag* cancel) {
  auto parsed = parse_tsquery_text(text, cancel);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto normal = normalize_tsquery(**parsed, config, cancel);
  if (!normal) return std::unexpected(std::move(normal.error()));
  // The encoder needs a checked tree: the parser vouches for nodes and depth, the normalizer for
  // lexeme lengths.
  auto bytes = encode_tsquery_interruptible(**normal, cancel);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Value::ts_query(*bytes);
}

}  // namespace keldorn::sql
