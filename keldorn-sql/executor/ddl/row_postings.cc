/*
 * Turns one row into posting keys and values: the column is picked from the row, its terms are
 * asked for, and each term is joined to one shared row key. A failure from the term source is
 * passed on and yields no postings.
 */
#include "keldorn-sql/executor/ddl/row_postings.h"

#include "keldorn-sql/encoding/key_encoder.h"

namespace keldorn::sql {

void append_posting_row_key(std::span<const Value> primary_key, std::vector<std::uint8_t>& out) {
  for (const Value& part : primary_key) encode_key_value(part, out);
}

SqlResult<std::vector<IndexTerm>> posting_terms(const InvertedTarget& target, const Value& column,
                                                const buffer::CancelFlag* cancel) {
  // NULL is skipped before the terms are asked for, so a NULL row never meets a refusal
  // of the term source.
  if (column.is_null()) return std::vector<IndexTerm>();
  return fts_index_terms(column, target.tag, target.parameter, cancel);
}

SqlResult<std::vector<Posting>> row_postings(const InvertedTarget& target,
                                             std::span<const Value> row,
                                             std::span<const Value> primary_key,
                                             const buffer::CancelFlag* cancel) {
  // Checked before the subscript below, which has no bounds check of its own: with 3 values in the
  // row, target column 3 is already refused.
  if (target.column >= row.size()) {
    return std::unexpected(
        SqlError::invalid_value("inverted index column past the row (internal error)"));
  }
  auto terms = posting_terms(target, row[target.column], cancel);
  if (!terms) return std::unexpected(std::move(terms.error()));
  // Encoded once and reused, since it is the same for each term; the positions are moved out of
  // `terms`, which is not read again.
  std::vector<std::uint8_t> row_key;
  append_posting_row_key(primary_key, row_key);
  std::vector<Posting> postings;
  postings.reserve(terms->size());
  for (IndexTerm& term : *terms) {
    postings.push_back({make_posting_key(term.term, row_key), std::move(term.positions)});
  }
  return postings;
}

}  // namespace keldorn::sql
