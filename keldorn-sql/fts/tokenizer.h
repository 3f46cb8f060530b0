// Text to positioned lexemes, the one pipeline of every full-text feature: NFKC and
// full lower-casing, UAX #29 words (word_segments.h) that hold a letter or digit, then
// per configuration: Simple keeps each word; English marks stop words (empty text,
// position kept) and stems every other word, skipping a word whose stem is empty.
// Positions count from 1 and stop at 16384, which marks a word beyond the storable
// 1..16383 for the callers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/fts/text_search_config.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

inline constexpr std::uint16_t kCappedTokenPosition = 16384;

struct FtsToken {
  std::string text;  // empty for a stop word
  std::uint16_t position = 0;
  bool is_stop = false;
};

// Never fails and applies no length limit.
std::vector<FtsToken> tokenize_lexemes(TextSearchConfig config, std::string_view text);

// As tokenize_lexemes, refusing a lexeme over 65535 bytes. With a flag, read before
// starting, after normalising and lower-casing, and before every 256th word.
SqlResult<std::vector<FtsToken>> tokenize_lexemes_interruptible(TextSearchConfig config,
                                                                std::string_view text,
                                                                const buffer::CancelFlag* cancel);

// The tokens of tokenize_lexemes_interruptible one at a time, without a list or a copy:
// `lexeme` (empty for a stop word) holds only for the call. Polls as that does; a
// lexeme over 65535 bytes ends the walk with its error, once every token is seen.
using LexemeVisitor =
    std::function<void(std::string_view lexeme, std::uint16_t position, bool is_stop)>;
SqlResult<void> for_each_lexeme(TextSearchConfig config, std::string_view text,
                                const buffer::CancelFlag* cancel, const LexemeVisitor& each);

// One word taken whole (no segmentation): normalised and lower-cased; under English
// none for a stop word, else its stem (an empty stem is an empty lexeme).
std::optional<std::string> lexize(TextSearchConfig config, std::string_view word);

// lexize as a value: Text, or Null for a stop word.
Value lexize_to_value(TextSearchConfig config, std::string_view word);

}  // namespace keldorn::sql
