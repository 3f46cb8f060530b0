// The English Snowball (Porter2) stem of one lower-cased UTF-8 word, from libstemmer.
// A libstemmer stemmer keeps working state, so each thread keeps its own, made on the
// thread's first use and released when the thread ends, with the stems of the words it
// met last.
#pragma once

#include <string>
#include <string_view>

namespace keldorn::sql {

std::string english_stem(std::string_view word);

// english_stem without a copy: the view holds until the thread's next stem.
std::string_view english_stem_view(std::string_view word);

}  // namespace keldorn::sql
