// The tokenizer's walk (tokenizer.h, for_each_lexeme) as a template, so a caller that
// handles every token, as an index build does, has its work inlined per word instead of
// called through a function object. The tokens, positions, polls and errors are those of
// for_each_lexeme, which is this walk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/fts/ascii_word_segments.h"
#include "keldorn-sql/fts/english_stemmer.h"
#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/fts/text_search_config.h"
#include "keldorn-sql/fts/tokenizer.h"
#include "keldorn-sql/fts/word_segments.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

inline constexpr std::uint64_t kWordsPerLexemePoll = 256;

// Calls `each(lexeme, position, is_stop)` with every token of the prepared (normalised,
// lower-cased) text. A stem views the stemmer's buffer, so it is handed on before the
// next word is stemmed. `ascii` tells that the text is all ASCII, as prepare_text finds.
template <class Each>
SqlResult<void> walk_prepared_segments(TextSearchConfig config, std::string_view prepared,
                                       bool ascii, const buffer::CancelFlag* cancel, Each&& each) {
  std::uint64_t words = 0;
  std::uint64_t tokens = 0;
  auto word_at = [&](std::size_t offset, std::size_t length) -> SqlResult<void> {
    if (cancel != nullptr && words++ % kWordsPerLexemePoll == 0 && buffer::is_cancelled(cancel)) {
      return std::unexpected(interrupted_error());
    }
    const std::string_view word(prepared.data() + offset, length);
    const auto position =
        static_cast<std::uint16_t>(std::min<std::uint64_t>(tokens + 1, kCappedTokenPosition));
    if (config == TextSearchConfig::Simple) {
      each(word, position, false);
      ++tokens;
    } else if (const std::optional<std::string_view> lexeme = english_lexeme_view(word)) {
      // A word whose stem is empty takes no position.
      if (!lexeme->empty()) {
        each(*lexeme, position, false);
        ++tokens;
      }
    } else {
      each(std::string_view(), position, true);
      ++tokens;
    }
    return {};
  };
  if (ascii) return for_each_ascii_segment(prepared, true, word_at);
  return for_each_word_segment(prepared, true, word_at);
}

// walk_prepared_segments over a text not yet checked for ASCII.
template <class Each>
SqlResult<void> walk_prepared_tokens(TextSearchConfig config, std::string_view prepared,
                                     const buffer::CancelFlag* cancel, Each&& each) {
  return walk_prepared_segments(config, prepared, is_ascii_text(prepared), cancel,
                                std::forward<Each>(each));
}

// for_each_lexeme with the visitor inlined.
template <class Each>
SqlResult<void> walk_lexemes(TextSearchConfig config, std::string_view text,
                             const buffer::CancelFlag* cancel, Each&& each) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  const PreparedText prepared = prepare_text(text);
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  // The first lexeme too long is reported after the walk, as a check of the whole list
  // would report it; the tokens after it are not handed on.
  std::optional<std::size_t> too_long;
  auto walked =
      walk_prepared_segments(config, prepared.text, prepared.ascii, cancel,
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

}  // namespace keldorn::sql
