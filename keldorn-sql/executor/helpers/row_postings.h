// The postings one row gives an inverted index: for each term of the indexed value,
// the posting key (term, separator, the row's primary-key values key-encoded one after
// another) with the term's positions as its value. A NULL value gives none. The index
// build and the row writes both take their postings from here, so a tree kept up by
// INSERT, UPDATE and DELETE equals the one a rebuild writes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/compiled_index.h"
#include "keldorn-sql/executor/helpers/index_terms.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct Posting {
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> value;

  bool operator==(const Posting&) const = default;
};

// The row-key part of a posting: the primary-key values, key-encoded, appended to `out`.
void append_posting_row_key(std::span<const Value> primary_key, std::vector<std::uint8_t>& out);

// The terms of the indexed column's value, in ascending order; none for NULL. `kept`,
// when given, keeps a short document's GIN keys for the holder's next rows.
SqlResult<void> for_each_posting_term(const InvertedTarget& target, const Value& column,
                                      const buffer::CancelFlag* cancel,
                                      const IndexTermVisitor& each, KeptGinKeys* kept = nullptr);

// Called with each posting's key and value in ascending key order; the spans hold only
// for the call.
using PostingVisitor = std::function<SqlResult<void>(std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> value)>;

// The row's postings, one at a time, their keys built in one reused buffer.
SqlResult<void> for_each_row_posting(const InvertedTarget& target, std::span<const Value> row,
                                     std::span<const Value> primary_key,
                                     const buffer::CancelFlag* cancel, const PostingVisitor& each);

// The row's postings, in ascending key order.
SqlResult<std::vector<Posting>> row_postings(const InvertedTarget& target,
                                             std::span<const Value> row,
                                             std::span<const Value> primary_key,
                                             const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
