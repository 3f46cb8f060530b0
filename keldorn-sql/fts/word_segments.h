// Unicode text preparation shared by the tokenizer, lexize and headlines: NFKC with
// full lower-casing, and word segments by the UAX #29 word-boundary rules.
//
// Segmentation is ICU's word break iterator with its dictionary segmentation switched
// off: the set that ICU's rules name `$dictionary` is emptied, so runs of Thai, Lao,
// Khmer or Myanmar letters and of Han, kana or Hangul are split by the rules alone and
// give the same words on every ICU build. ICU's own rules add to UAX #29: '@' counts as
// a letter, ':' never joins letters, and runs of Han with kana, and of Hangul
// syllables, stay one segment. An all-ASCII text is split by an ASCII scanner that
// follows the same rules and gives the same segments.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// NFKC, then the full Unicode lower-case mapping of the whole string (final sigma
// included). Bytes that are not UTF-8 become U+FFFD.
std::string normalize_and_lower(std::string_view text);

// normalize_and_lower's text, and whether it is all ASCII: then it is the source with
// only A-Z lowered, and the ASCII scanner gives its words. Eight zero bytes follow the
// text in its buffer, so any word of it can be read eight bytes at a time.
struct PreparedText {
  static constexpr std::size_t kPadding = 8;
  std::string padded;
  bool ascii = false;
  std::string_view text() const { return {padded.data(), padded.size() - kPadding}; }
};
PreparedText prepare_text(std::string_view text);

// True when every byte is below 0x80: such a text is already normalised, and its words
// are those of the ASCII scanner (ascii_word_segments.h).
bool is_ascii_text(std::string_view text);

// The full Unicode lower-case mapping alone.
std::string lower_case(std::string_view text);

// Calls `each` with every segment (its byte offset and length in `text`) in order; with
// `words_only`, only the segments holding an alphanumeric character (Unicode
// Alphabetic or Numeric). `each` may stop the walk with an error.
SqlResult<void> for_each_word_segment(
    std::string_view text, bool words_only,
    const std::function<SqlResult<void>(std::size_t offset, std::size_t length)>& each);

}  // namespace keldorn::sql
