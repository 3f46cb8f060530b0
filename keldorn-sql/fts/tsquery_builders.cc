/*
 * Turns ordinary text into encoded tsquery values. The plain and phrase builders tokenize the
 * whole text, drop stop words and empty tokens, and join what is left with And or Phrase. The
 * web-search scanner walks the text itself, gathers terms into the current And group, closes that
 * group at "or", and joins the groups with Or at the end; a quoted part goes through the phrase
 * builder and is decoded back into a tree. Trees are held to the node and depth limits before they
 * are encoded.
 */
#include "keldorn-sql/fts/tsquery_builders.h"

#include "keldorn-base/ascii.h"
#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/fts/tokenizer.h"
#include "keldorn-sql/fts/tsquery_parser.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

using Kind = TsQueryNode::Kind;
using Node = std::unique_ptr<TsQueryNode>;

// A phrase tree leans left and gains one level per lexeme, so 64 lexemes make it exactly 64 levels
// deep, the depth limit.
constexpr std::size_t kMaxPhraseLexemes = 64;
constexpr std::uint64_t kStepsPerPoll = CancellationPoll::kStepsPerRead;

// Returned as std::unexpected so that the builders of a Value and of a tree can both return it.
std::unexpected<SqlError> empty_query() {
  return std::unexpected(
      SqlError::invalid_value("tsquery would be empty (input had only stop-words?)"));
}

// Expects a tree already within the limits: reduce_tsquery_nodes checks And and Or trees, the
// lexeme cap bounds phrases.
SqlResult<Value> encoded(const TsQueryNode& root, const buffer::CancelFlag* cancel) {
  auto bytes = encode_tsquery_interruptible(root, cancel);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Value::ts_query(*bytes);
}

// The lexemes of the tokens that are neither stop words nor empty, in text order.
SqlResult<std::vector<const FtsToken*>> kept_tokens(const std::vector<FtsToken>& tokens,
                                                    const buffer::CancelFlag* cancel) {
  // These point into `tokens`, so the caller's token vector must outlive them.
  std::vector<const FtsToken*> kept;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (cancel != nullptr && i % kStepsPerPoll == 0 && buffer::is_cancelled(cancel)) {
      return std::unexpected(interrupted_error());
    }
    if (tokens[i].is_stop || tokens[i].text.empty()) continue;
    // Tested after the skip above, so an overlong stop word is dropped while an overlong kept
    // token fails the call.
    if (tokens[i].text.size() > kMaxLexemeBytes) {
      return std::unexpected(lexeme_too_long_error(tokens[i].text.size()));
    }
    kept.push_back(&tokens[i]);
  }
  return kept;
}

SqlResult<std::vector<FtsToken>> tokens_of(TextSearchConfig config, std::string_view text,
                                           const buffer::CancelFlag* cancel) {
  if (cancel == nullptr) return tokenize_lexemes(config, text);
  return tokenize_lexemes_interruptible(config, text, cancel);
}

// Serves a single run(): the scan uses up pos_ and the final reduction moves groups_ away.
class WebSearch {
 public:
  WebSearch(TextSearchConfig config, std::string_view text, const buffer::CancelFlag* cancel)
      : config_(config), text_(text), cancel_(cancel) {}

  SqlResult<Value> run() {
    if (buffer::is_cancelled(cancel_)) return std::unexpected(interrupted_error());
    while (true) {
      while (pos_ < text_.size() && base::is_ascii_space(text_[pos_])) {
        if (auto ok = step(); !ok) return std::unexpected(ok.error());
        ++pos_;
      }
      if (pos_ >= text_.size()) break;
      bool negated = false;
      // Only a '-' that starts an item negates: "well-known" gives two plain terms, and the second
      // '-' of "--cat" is passed over as punctuation.
      if (text_[pos_] == '-') {
        negated = true;
        ++pos_;
      }
      if (pos_ < text_.size() && text_[pos_] == '"') {
        if (auto ok = phrase(negated); !ok) return std::unexpected(ok.error());
      } else if (auto ok = item(negated); !ok) {
        return std::unexpected(ok.error());
      }
    }
    if (auto ok = close_group(); !ok) return std::unexpected(ok.error());
    // Stop words alone, or nothing but "or", leave no group.
    if (groups_.empty()) return empty_query();
    auto root = reduce_tsquery_nodes(std::move(groups_), Kind::Or);
    if (!root) return std::unexpected(std::move(root.error()));
    if (buffer::is_cancelled(cancel_)) return std::unexpected(interrupted_error());
    return encoded(**root, cancel_);
  }

 private:
  SqlResult<void> step() {
    if (cancel_ != nullptr && steps_++ % kStepsPerPoll == 0 && buffer::is_cancelled(cancel_)) {
      return std::unexpected(interrupted_error());
    }
    return {};
  }

  SqlResult<void> add_term(Node node, bool negated) {
    if (negated) node = make_tsquery_operator(Kind::Not, std::move(node));
    // A quoted phrase of 64 lexemes fits by itself, but a Not on top makes its depth 65 and is
    // refused here.
    if (auto ok = check_tsquery_complexity(*node); !ok) return ok;
    terms_.push_back(std::move(node));
    return {};
  }

  SqlResult<void> phrase(bool negated) {
    const std::size_t start = ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      if (auto ok = step(); !ok) return ok;
      ++pos_;
    }
    const std::string_view body = text_.substr(start, pos_ - start);
    // An unclosed quote runs to the end of the text, where there is no closing quote to step over.
    if (pos_ < text_.size()) ++pos_;
    auto built = text_to_tsquery(config_, body, cancel_);
    if (!built) {
      // A phrase of stop words alone comes back as the empty-query error and adds no term; a
      // Storage error ends the search.
      if (built.error().kind() == SqlErrorKind::Storage)
        return std::unexpected(std::move(built.error()));
      return {};
    }
    auto tree = decode_tsquery_interruptible(built->bytes(), cancel_);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return add_term(std::move(*tree), negated);
  }

  // Every character up to the next white space; "or" closes the group, anything else
  // gives the lexemes of its words.
  SqlResult<void> item(bool negated) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !base::is_ascii_space(text_[pos_])) {
      if (auto ok = step(); !ok) return ok;
      ++pos_;
    }
    const std::string_view item = text_.substr(start, pos_ - start);
    // The whole item must match, in either case: "OR" closes the group, while "or," is read as a
    // word.
    if (base::ascii_iequals(item, "or")) {
      return close_group();
    }
    for (std::size_t at = 0; at < item.size();) {
      std::size_t length = tsquery_word_char_length(item, at);
      // One byte at a time also works for a multi-byte character: its continuation bytes read as
      // malformed and are skipped in turn.
      if (length == 0) {
        ++at;
        continue;
      }
      const std::size_t word_start = at;
      while (at < item.size() && (length = tsquery_word_char_length(item, at)) != 0) at += length;
      auto lexeme = lexize(config_, item.substr(word_start, at - word_start));
      if (!lexeme) continue;
      if (buffer::is_cancelled(cancel_)) return std::unexpected(interrupted_error());
      if (auto ok = add_term(make_tsquery_lexeme(std::move(*lexeme)), negated); !ok) return ok;
    }
    return {};
  }

  SqlResult<void> close_group() {
    auto group = reduce_tsquery_nodes(std::move(terms_), Kind::And);
    terms_.clear();
    if (!group) return std::unexpected(std::move(group.error()));
    // Null when no term was gathered, as with a leading, trailing or doubled "or", so empty groups
    // stay out of the Or.
    if (*group != nullptr) groups_.push_back(std::move(*group));
    return {};
  }

  TextSearchConfig config_;
  std::string_view text_;
  const buffer::CancelFlag* cancel_;
  std::size_t pos_ = 0;
  std::uint64_t steps_ = 0;
  std::vector<Node> terms_;
  std::vector<Node> groups_;
};

}  // namespace

// Each pass halves the list and keeps its order: a b c d e becomes (a b) (c d) e, then ((a b) (c
// d)) e, then one root of depth 4. Joining n lexemes takes 2n - 1 nodes, so 2048 fit with 4095
// nodes at depth 12, while 2049 need 4097 and fail the check.
SqlResult<std::unique_ptr<TsQueryNode>> reduce_tsquery_nodes(
    std::vector<std::unique_ptr<TsQueryNode>> nodes, TsQueryNode::Kind kind) {
  // Null is not an error here: close_group ignores it, tsquery_from_lexemes reports an empty
  // query.
  if (nodes.empty()) return Node();
  while (nodes.size() > 1) {
    std::vector<Node> next;
    next.reserve((nodes.size() + 1) / 2);
    for (std::size_t i = 0; i + 1 < nodes.size(); i += 2) {
      next.push_back(make_tsquery_operator(kind, std::move(nodes[i]), std::move(nodes[i + 1])));
    }
    if (nodes.size() % 2 == 1) next.push_back(std::move(nodes.back()));
    nodes = std::move(next);
  }
  if (auto ok = check_tsquery_complexity(*nodes[0]); !ok) return std::unexpected(ok.error());
  return std::move(nodes[0]);
}

SqlResult<std::unique_ptr<TsQueryNode>> tsquery_from_lexemes(std::vector<std::string> lexemes) {
  std::vector<Node> nodes;
  nodes.reserve(lexemes.size());
  for (std::string& lexeme : lexemes) nodes.push_back(make_tsquery_lexeme(std::move(lexeme)));
  auto root = reduce_tsquery_nodes(std::move(nodes), Kind::And);
  if (!root) return root;
  if (*root == nullptr) return empty_query();
  return root;
}

SqlResult<Value> plain_text_to_tsquery(TextSearchConfig config, std::string_view text,
                                       const buffer::CancelFlag* cancel) {
  auto tokens = tokens_of(config, text, cancel);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  auto kept = kept_tokens(*tokens, cancel);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  std::vector<std::string> lexemes;
  lexemes.reserve(kept->size());
  for (const FtsToken* t : *kept) lexemes.push_back(t->text);
  auto root = tsquery_from_lexemes(std::move(lexemes));
  if (!root) return std::unexpected(std::move(root.error()));
  return encoded(**root, cancel);
}

SqlResult<Value> text_to_tsquery(TextSearchConfig config, std::string_view text,
                                 const buffer::CancelFlag* cancel) {
  auto tokens = tokens_of(config, text, cancel);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  auto kept = kept_tokens(*tokens, cancel);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (kept->empty()) return empty_query();
  if (kept->size() > kMaxPhraseLexemes) return std::unexpected(tsquery_complexity_error());
  Node root = make_tsquery_lexeme((*kept)[0]->text);
  for (std::size_t i = 1; i < kept->size(); ++i) {
    // Dropped tokens still show in the positions: kept tokens at 1 and 4 are joined by <3>. Two at
    // the same position would give 0, which is raised to 1.
    const int gap = (*kept)[i]->position - (*kept)[i - 1]->position;
    root =
        make_tsquery_operator(Kind::Phrase, std::move(root), make_tsquery_lexeme((*kept)[i]->text),
                              static_cast<std::uint16_t>(gap > 0 ? gap : 1));
  }
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return encoded(*root, cancel);
}

SqlResult<Value> eval_websearch_to_tsquery(TextSearchConfig config, std::string_view text,
                                           const buffer::CancelFlag* cancel) {
  return WebSearch(config, text, cancel).run();
}

}  // namespace keldorn::sql
