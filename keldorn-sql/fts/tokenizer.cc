#include "keldorn-sql/fts/tokenizer.h"

#include "keldorn-sql/fts/english_stemmer.h"
#include "keldorn-sql/fts/english_stop_words.h"
#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/fts/word_segments.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

constexpr std::uint64_t kWordsPerPoll = 256;

// Appends the tokens of the prepared (normalised, lower-cased) text.
SqlResult<void> tokens_of(TextSearchConfig config, const std::string& prepared,
                          const buffer::CancelFlag* cancel, std::vector<FtsToken>& out) {
  std::uint64_t words = 0;
  return for_each_word_segment(
      prepared, true, [&](std::size_t offset, std::size_t length) -> SqlResult<void> {
        if (cancel != nullptr && words++ % kWordsPerPoll == 0 && buffer::is_cancelled(cancel)) {
          return std::unexpected(interrupted_error());
        }
        const std::string_view word(prepared.data() + offset, length);
        const auto position =
            static_cast<std::uint16_t>(std::min<std::size_t>(out.size() + 1, kCappedTokenPosition));
        if (config == TextSearchConfig::Simple) {
          out.push_back({std::string(word), position, false});
        } else if (is_stop_word(word)) {
          out.push_back({std::string(), position, true});
        } else if (std::string stem = english_stem(word); !stem.empty()) {
          out.push_back({std::move(stem), position, false});
        }
        return {};
      });
}

SqlResult<void> check_lengths(const std::vector<FtsToken>& tokens) {
  for (const FtsToken& t : tokens) {
    if (t.text.size() > kMaxLexemeBytes)
      return std::unexpected(lexeme_too_long_error(t.text.size()));
  }
  return {};
}

}  // namespace

std::vector<FtsToken> tokenize_lexemes(TextSearchConfig config, std::string_view text) {
  std::vector<FtsToken> out;
  // Without a flag nothing can stop the walk.
  (void)tokens_of(config, normalize_and_lower(text), nullptr, out);
  return out;
}

SqlResult<std::vector<FtsToken>> tokenize_lexemes_interruptible(TextSearchConfig config,
                                                                std::string_view text,
                                                                const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  std::vector<FtsToken> out;
  const std::string prepared = normalize_and_lower(text);
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  if (auto ok = tokens_of(config, prepared, cancel, out); !ok) return std::unexpected(ok.error());
  if (auto ok = check_lengths(out); !ok) return std::unexpected(ok.error());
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
