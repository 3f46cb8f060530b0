#include "keldorn-sql/fts/tokenizer.h"

#include "keldorn-sql/fts/english_stemmer.h"
#include "keldorn-sql/fts/english_stop_words.h"
#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/fts/word_segments.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

constexpr std::uint64_t kWordsPerPoll = 256;

// Calls `each` with every token of the prepared (normalised, lower-cased) text. A stem
// views the stemmer's buffer, so it is handed on before the next word is stemmed.
SqlResult<void> tokens_of(TextSearchConfig config, std::string_view prepared,
                          const buffer::CancelFlag* cancel, const LexemeVisitor& each) {
  std::uint64_t words = 0;
  std::uint64_t tokens = 0;
  return for_each_word_segment(
      prepared, true, [&](std::size_t offset, std::size_t length) -> SqlResult<void> {
        if (cancel != nullptr && words++ % kWordsPerPoll == 0 && buffer::is_cancelled(cancel)) {
          return std::unexpected(interrupted_error());
        }
        const std::string_view word(prepared.data() + offset, length);
        const auto position =
            static_cast<std::uint16_t>(std::min<std::uint64_t>(tokens + 1, kCappedTokenPosition));
        if (config == TextSearchConfig::Simple) {
          each(word, position, false);
          ++tokens;
        } else if (is_stop_word(word)) {
          each({}, position, true);
          ++tokens;
        } else if (const std::string_view stem = english_stem_view(word); !stem.empty()) {
          each(stem, position, false);
          ++tokens;
        }
        return {};
      });
}

LexemeVisitor collect_tokens(std::vector<FtsToken>& out) {
  return [&out](std::string_view lexeme, std::uint16_t position, bool is_stop) {
    out.push_back({std::string(lexeme), position, is_stop});
  };
}

}  // namespace

std::vector<FtsToken> tokenize_lexemes(TextSearchConfig config, std::string_view text) {
  std::vector<FtsToken> out;
  // Without a flag nothing can stop the walk.
  (void)tokens_of(config, normalize_and_lower(text), nullptr, collect_tokens(out));
  return out;
}

SqlResult<void> for_each_lexeme(TextSearchConfig config, std::string_view text,
                                const buffer::CancelFlag* cancel, const LexemeVisitor& each) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  const std::string prepared = normalize_and_lower(text);
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  // The first lexeme too long is reported after the walk, as a check of the whole list
  // would report it; the tokens after it are not handed on.
  std::optional<std::size_t> too_long;
  auto walked = tokens_of(config, prepared, cancel,
                          [&](std::string_view lexeme, std::uint16_t position, bool is_stop) {
                            if (too_long) return;
                            if (lexeme.size() > kMaxLexemeBytes) {
                              too_long = lexeme.size();
                              return;
                            }
                            each(lexeme, position, is_stop);
                          });
  if (!walked) return walked;
  if (too_long) return std::unexpected(lexeme_too_long_error(*too_long));
  return {};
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
