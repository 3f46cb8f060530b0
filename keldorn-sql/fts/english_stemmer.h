// The English Snowball (Porter2) stem of one lower-cased UTF-8 word, from libstemmer,
// answered through the thread's table of the words it met lately (english_lexemes.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keldorn::sql {

std::string english_stem(std::string_view word);

// english_stem without a copy: the view holds until the thread's next stem or lexeme.
std::string_view english_stem_view(std::string_view word);

// What the English configuration makes of one lower-cased word: none for a stop word
// (english_stop_words.h), else its stem (possibly empty). The view holds until the
// thread's next stem or lexeme.
std::optional<std::string_view> english_lexeme_view(std::string_view word);

}  // namespace keldorn::sql
