// The whole document with every word whose lexeme, or whose lower-cased form, is a
// query word wrapped in "<b>" and "</b>", the document's own spelling kept inside.
// Query words are the lexemes under an even number of Nots; prefix and weights play
// no part. Segments that lexize to nothing (English stop words) are never marked.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/fts/text_search_config.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<Value> ts_headline_text(TextSearchConfig config, std::string_view document,
                                  std::span<const std::uint8_t> tsquery,
                                  const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
