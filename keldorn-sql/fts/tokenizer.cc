#include "keldorn-sql/fts/tokenizer.h"

#include "keldorn-sql/fts/english_stemmer.h"
#include "keldorn-sql/fts/english_stop_words.h"
#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/fts/lexeme_walk.h"
#include "keldorn-sql/fts/word_segments.h"

namespace keldorn::sql {

namespace {

LexemeVisitor collect_tokens(std::vector<FtsToken>& out) {
  return [&out](std::string_view lexeme, std::uint16_t position, bool is_stop) {
    out.push_back({std::string(lexeme), position, is_stop});
  };
}

}  // namespace

std::vector<FtsToken> tokenize_lexemes(TextSearchConfig config, std::string_view text) {
  std::vector<FtsToken> out;
  // Without a flag nothing can stop the walk.
  (void)walk_prepared_tokens(config, normalize_and_lower(text), nullptr, collect_tokens(out));
  return out;
}

SqlResult<void> for_each_lexeme(TextSearchConfig config, std::string_view text,
                                const buffer::CancelFlag* cancel, const LexemeVisitor& each) {
  return walk_lexemes(config, text, cancel, each);
}

SqlResult<std::vector<FtsToken>> tokenize_lexemes_interruptible(TextSearchConfig config,
                                                                std::string_view text,
                                                                const buffer::CancelFlag* cancel) {
  std::vector<FtsToken> out;
  if (auto ok = for_each_lexeme(config, text, cancel, collect_tokens(out)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return out;
}

std::optional<std::string> lexize(TextSearchConfig config, std::string_view word) {
  std::string prepared = normalize_and_lower(word);
  if (config == TextSearchConfig::Simple) return prepared;
  if (is_stop_word(prepared)) return std::nullopt;
  return english_stem(prepared);
}

Value lexize_to_value(TextSearchConfig config, std::string_view word) {
  auto lexeme = lexize(config, word);
  return lexeme ? Value::text(*lexeme) : Value::null();
}

}  // namespace keldorn::sql
