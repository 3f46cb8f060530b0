// to_tsvector: the text's tokens gathered as positioned lexemes of weight D. Stop words
// keep their positions empty; a word past position 16383 is dropped and sets the
// overflow flag, as the index terms of the same text do.
#pragma once

#include <string_view>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/fts/text_search_config.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<Value> eval_to_tsvector(TextSearchConfig config, std::string_view text,
                                  const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
