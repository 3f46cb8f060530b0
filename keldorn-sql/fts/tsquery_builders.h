// Queries built from ordinary text rather than query syntax: plainto_tsquery (every
// word, joined by And), phraseto_tsquery (the words in order at their distances, so a
// dropped stop word widens the distance) and websearch_to_tsquery (a search box:
// "quoted phrases", '-' excluding the next item, "or" between groups of words that
// must all occur). Web-search items are split into words as to_tsquery splits them,
// so punctuation never reaches a lexeme, and a '-' before nothing adds nothing. And
// and Or lists are reduced pairwise into balanced trees.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/fts/text_search_config.h"
#include "keldorn-sql/fts/tsquery.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// Nodes 1 and 2, 3 and 4, ... under `kind` until one is left; none for no nodes.
SqlResult<std::unique_ptr<TsQueryNode>> reduce_tsquery_nodes(
    std::vector<std::unique_ptr<TsQueryNode>> nodes, TsQueryNode::Kind kind);

// The lexemes under And; "tsquery would be empty (input had only stop-words?)" for none.
SqlResult<std::unique_ptr<TsQueryNode>> tsquery_from_lexemes(std::vector<std::string> lexemes);

SqlResult<Value> plain_text_to_tsquery(TextSearchConfig config, std::string_view text,
                                       const buffer::CancelFlag* cancel);
SqlResult<Value> text_to_tsquery(TextSearchConfig config, std::string_view text,
                                 const buffer::CancelFlag* cancel);
SqlResult<Value> eval_websearch_to_tsquery(TextSearchConfig config, std::string_view text,
                                           const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
