// The English configuration's 127 stop words, a constant table in ascending byte order
// searched by binary search once a table of first letters and lengths lets a word by. The word is expected lower-cased already; "don't" is not
// a stop word, while "don" and "t" are.
#pragma once

#include <string_view>

namespace keldorn::sql {

bool is_stop_word(std::string_view word);

}  // namespace keldorn::sql
