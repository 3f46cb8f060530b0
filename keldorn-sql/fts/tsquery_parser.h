// The to_tsquery syntax: lexemes (bare words of letters, digits and '_', or quoted
// without escapes) with ':' suffixes of '*' and weight letters, joined by phrase
// operators ("<->", "<N>") binding tightest, then '!', '&' and '|', all grouping from
// the left, with parentheses. White space is ASCII space, tab, LF, FF and CR. The node
// and depth limits are enforced while parsing, and "(" and "!" nest at most 63 deep,
// so an oversized query fails before it is built and recursion stays bounded.
#pragma once

#include <memory>
#include <string_view>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/fts/text_search_config.h"
#include "keldorn-sql/fts/tsquery.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// The byte length of the word character at `at` (an ASCII letter or digit, '_', or a
// character that is Alphabetic or of category Nd, Nl or No), or 0.
std::size_t tsquery_word_char_length(std::string_view text, std::size_t at);

// The tree as written (no case folding). With a flag, read every 256 scanning steps
// and nodes, and once at the end.
SqlResult<std::unique_ptr<TsQueryNode>> parse_tsquery_text(std::string_view text,
                                                           const buffer::CancelFlag* cancel);

// Every lexeme through lexize of the configuration; a stop word fails the whole call.
SqlResult<std::unique_ptr<TsQueryNode>> normalize_tsquery(const TsQueryNode& tree,
                                                          TextSearchConfig config,
                                                          const buffer::CancelFlag* cancel);

// Parsed, normalised and encoded: the value of to_tsquery.
SqlResult<Value> eval_to_tsquery(TextSearchConfig config, std::string_view text,
                                 const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
