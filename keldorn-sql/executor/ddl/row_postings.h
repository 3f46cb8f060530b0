// The postings one row gives an inverted index: for each term of the indexed value,
// the posting key (term, separator, the row's primary-key values key-encoded one after
// another) with the term's positions as its value. A NULL value gives none. The index
// build and the row writes both take their postings from here, so a tree kept up by
// INSERT, UPDATE and DELETE equals the one a rebuild writes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/ddl/compiled_index.h"
#include "keldorn-sql/executor/ddl/index_terms.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct Posting {
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> value;

  bool operator==(const Posting&) const = default;
};

// The row-key part of a posting: the primary-key values, key-encoded, appended to `out`.
void append_posting_row_key(std::span<const Value> primary_key, std::vector<std::uint8_t>& out);

// The terms of the indexed column's value; none for NULL.
SqlResult<std::vector<IndexTerm>> posting_terms(const InvertedTarget& target, const Value& column,
                                                const buffer::CancelFlag* cancel);

// The row's postings, in the order of the value's terms.
SqlResult<std::vector<Posting>> row_postings(const InvertedTarget& target,
                                             std::span<const Value> row,
                                             std::span<const Value> primary_key,
                                             const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
