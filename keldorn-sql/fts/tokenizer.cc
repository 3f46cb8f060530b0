/*
 * Offers the shared lexeme walk as a list, as an interruptible list and as a callback, and looks
 * up single words. Both list forms fill their vector through the same collecting callback. The
 * single-word path bypasses the walk: it normalises the word itself and asks the calling thread's
 * English lexemes directly.
 */
#include "keldorn-sql/fts/tokenizer.h"

#include "keldorn-sql/fts/english_lexemes.h"
#include "keldorn-sql/fts/lexeme_walk.h"
#include "keldorn-sql/fts/word_segments.h"

namespace keldorn::sql {

namespace {

// The callback holds `out` by reference, so the vector must outlive the walk. Each lexeme is
// copied because its view holds only during the call.
auto collect_tokens(std::vector<FtsToken>& out) {
  return [&out](const WalkedToken& token) {
    out.push_back({std::string(token.lexeme), token.position, token.is_stop});
  };
}

}  // namespace

std::vector<FtsToken> tokenize_lexemes(TextSearchConfig config, std::string_view text) {
  std::vector<FtsToken> out;
  // Without a flag nothing can stop the walk.
  (void)walk_prepared_segments(config, prepare_text(text), nullptr, collect_tokens(out));
  return out;
}

SqlResult<void> for_each_lexeme(TextSearchConfig config, std::string_view text,
                                const buffer::CancelFlag* cancel, const LexemeVisitor& each) {
  return walk_lexemes(config, text, cancel, [&](const WalkedToken& token) {
    each(token.lexeme, token.position, token.is_stop);
  });
}

SqlResult<std::vector<FtsToken>> tokenize_lexemes_interruptible(TextSearchConfig config,
                                                                std::string_view text,
                                                                const buffer::CancelFlag* cancel) {
  std::vector<FtsToken> out;
  // On failure the tokens gathered so far are discarded with `out`.
  if (auto ok = walk_lexemes(config, text, cancel, collect_tokens(out)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return out;
}

std::optional<std::string> lexize(TextSearchConfig config, std::string_view word) {
  std::string prepared = normalize_and_lower(word);
  if (config == TextSearchConfig::Simple) return prepared;
  const EnglishLexemes::Lexeme lexeme = EnglishLexemes::of_thread().lexeme(prepared, false);
  // The optional, not the text, tells a stop word from an empty stem: lexize_to_value gives Null
  // for the first and an empty Text for the second.
  if (lexeme.stop) return std::nullopt;
  return std::string(lexeme.text);
}

Value lexize_to_value(TextSearchConfig config, std::string_view word) {
  auto lexeme = lexize(config, word);
  return lexeme ? Value::text(*lexeme) : Value::null();
}

}  // namespace keldorn::sql
