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

#include "keldorn-base/short_hash.h"
#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/fts/ascii_word_segments.h"
#include "keldorn-sql/fts/english_lexemes.h"
#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/fts/text_search_config.h"
#include "keldorn-sql/fts/tokenizer.h"
#include "keldorn-sql/fts/word_segments.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

inline constexpr std::uint64_t kWordsPerLexemePoll = 256;

// A token as the walk hands it on; `lexeme` (empty for a stop word) holds only for the
// call. hash() and head() are the lexeme's base::short_hash and lexeme_head
// (english_lexemes.h), which a stemmed word brings from the stem table.
class WalkedToken {
 public:
  WalkedToken(std::string_view lexeme, std::uint16_t position, bool is_stop)
      : lexeme(lexeme), position(position), is_stop(is_stop) {}
  WalkedToken(const EnglishLexemes::Lexeme& stemmed, std::uint16_t position)
      : lexeme(stemmed.text),
        position(position),
        is_stop(false),
        known_(true),
        hash_(stemmed.hash),
        head_(stemmed.head) {}

  std::uint64_t hash() const {
    return known_ ? hash_ : base::short_hash(lexeme.data(), lexeme.size());
  }
  std::uint64_t head() const { return known_ ? head_ : lexeme_head(lexeme); }

  std::string_view lexeme;
  std::uint16_t position;
  bool is_stop;

 private:
  bool known_ = false;
  std::uint64_t hash_ = 0;
  std::uint64_t head_ = 0;
};

// Calls `each(const WalkedToken&)` with every token of the prepared text. A stem views
// the stem table, so it is handed on before the next word is stemmed.
template <class Each>
SqlResult<void> walk_prepared_segments(TextSearchConfig config, const PreparedText& prepared,
                                       const buffer::CancelFlag* cancel, Each&& each) {
  const std::string_view text = prepared.text();
  EnglishLexemes* english =
      config == TextSearchConfig::English ? &EnglishLexemes::of_thread() : nullptr;
  std::uint64_t words = 0;
  std::uint64_t tokens = 0;
  auto word_at = [&](std::size_t offset, std::size_t length) -> SqlResult<void> {
    if (cancel != nullptr && words++ % kWordsPerLexemePoll == 0 && buffer::is_cancelled(cancel)) {
      return std::unexpected(interrupted_error());
    }
    // The text's padding lets the stem table read every word eight bytes at a time.
    const std::string_view word(text.data() + offset, length);
    const auto position =
        static_cast<std::uint16_t>(std::min<std::uint64_t>(tokens + 1, kCappedTokenPosition));
    if (english == nullptr) {
      each(WalkedToken(word, position, false));
      ++tokens;
      return {};
    }
    const EnglishLexemes::Lexeme lexeme = english->lexeme(word, true);
    if (lexeme.stop) {
      each(WalkedToken(std::string_view(), position, true));
      ++tokens;
    } else if (!lexeme.text.empty()) {
      // A word whose stem is empty takes no position.
      each(WalkedToken(lexeme, position));
      ++tokens;
    }
    return {};
  };
  if (prepared.ascii) return for_each_ascii_segment(text, true, word_at);
  return for_each_word_segment(text, true, word_at);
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
  auto walked = walk_prepared_segments(config, prepared, cancel, [&](const WalkedToken& token) {
    if (too_long) return;
    if (token.lexeme.size() > kMaxLexemeBytes) {
      too_long = token.lexeme.size();
      return;
    }
    each(token);
  });
  if (!walked) return walked;
  if (too_long) return std::unexpected(lexeme_too_long_error(*too_long));
  return {};
}

}  // namespace keldorn::sql
