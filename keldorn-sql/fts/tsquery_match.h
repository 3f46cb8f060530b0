// tsvector @@ tsquery: a query tree against a tsvector's entries (sorted by lexeme
// bytes, so lexemes are found by binary search and a prefix by the run that shares
// it). And and Or short-circuit, so a phrase that is never evaluated cannot fail. A
// weight mask of 0 passes every occurrence; an entry stored without positions passes
// any mask. A phrase fails on an overflowed tsvector, and a phrase over And, Or or Not
// is refused. Position lists are words of the stored form, kept sorted by position and
// then weight, so phrase checks are one merge walk.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-sql/fts/tsquery.h"
#include "keldorn-sql/fts/tsvector_reader.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

using TsEntries = std::span<const TsVectorEntry>;

// Every node, candidate entry and position word examined is one step of `poll`.
SqlResult<bool> match_tsquery(const TsQueryNode& query, TsEntries entries, bool overflowed,
                              CancellationPoll& poll);

// The lexeme's occurrences that pass the mask, in stored order; with `prefix`, those
// of every entry beginning with `text`, sorted and without repeats.
SqlResult<std::vector<std::uint16_t>> collect_lexeme_positions(TsEntries entries,
                                                               std::string_view text, bool prefix,
                                                               std::uint8_t weights,
                                                               CancellationPoll& poll);

// The words r of `right` for which some l of `left` has position(l) + distance equal
// to position(r): where a phrase ends.
std::vector<std::uint16_t> phrase_ends(std::span<const std::uint16_t> left,
                                       std::span<const std::uint16_t> right,
                                       std::uint16_t distance);

// Plain lexemes (no weight mask, no prefix) joined only by phrase operators: a tree
// whose matches the lexemes' positions alone decide.
bool is_pure_phrase(const TsQueryNode& node);

// The stored values: the tsquery is decoded first, then the tsvector.
SqlResult<Value> tsvector_matches(std::span<const std::uint8_t> tsvector,
                                  std::span<const std::uint8_t> tsquery,
                                  const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
