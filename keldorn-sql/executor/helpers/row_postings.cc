/*
 * Builds inverted-index keys for a row by joining each term of the indexed column to the row's
 * encoded primary key. for_each_row_posting streams them to a visitor through reused buffers, and
 * row_postings collects copies of the same stream. An error from the term source or the visitor is
 * returned to the caller.
 */
#include "keldorn-sql/executor/helpers/row_postings.h"

#include "keldorn-sql/encoding/key_encoder.h"

namespace keldorn::sql {

// Appends without clearing, so the caller decides what precedes the row key.
void append_posting_row_key(std::span<const Value> primary_key, std::vector<std::uint8_t>& out) {
  for (const Value& part : primary_key) encode_key_value(part, out);
}

SqlResult<void> for_each_posting_term(const InvertedTarget& target, const Value& column,
                                      const buffer::CancelFlag* cancel,
                                      const IndexTermVisitor& each, KeptGinKeys* kept) {
  // NULL is skipped before the terms are asked for, so a NULL row never meets a refusal
  // of the term source.
  if (column.is_null()) return {};
  return for_each_fts_index_term(column, target.tag, target.parameter, cancel, each, kept);
}

SqlResult<void> for_each_row_posting(const InvertedTarget& target, std::span<const Value> row,
                                     std::span<const Value> primary_key,
                                     const buffer::CancelFlag* cancel, const PostingVisitor& each) {
  // Checked before the cell is read, since indexing a span past its end is undefined.
  if (target.column >= row.size()) {
    return std::unexpected(
        SqlError::invalid_value("inverted index column past the row (internal error)"));
  }
  // Every key is term, separator, row key: the row key is encoded once and each term
  // rewrites only the bytes in front of it.
  thread_local std::vector<std::uint8_t> row_key;
  // Both buffers belong to the thread, so a visitor must not start another for_each_row_posting on
  // it: that would overwrite the row key still needed for the remaining terms.
  thread_local std::vector<std::uint8_t> key;
  row_key.clear();
  append_posting_row_key(primary_key, row_key);
  return for_each_posting_term(target, row[target.column], cancel,
                               [&](std::span<const std::uint8_t> term,
                                   std::span<const std::uint8_t> positions) -> SqlResult<void> {
                                 // assign drops the previous term's key but keeps the capacity. A
                                 // row with three terms yields three keys that all end in the same
                                 // row-key bytes.
                                 key.assign(term.begin(), term.end());
                                 key.push_back(kPostingSeparator);
                                 key.insert(key.end(), row_key.begin(), row_key.end());
                                 return each(key, positions);
                               });
}

SqlResult<std::vector<Posting>> row_postings(const InvertedTarget& target,
                                             std::span<const Value> row,
                                             std::span<const Value> primary_key,
                                             const buffer::CancelFlag* cancel) {
  std::vector<Posting> postings;
  auto visited = for_each_row_posting(
      target, row, primary_key, cancel,
      [&](std::span<const std::uint8_t> key,
          std::span<const std::uint8_t> value) -> SqlResult<void> {
        // Copies both spans, because the key buffer is rewritten for the next term.
        postings.push_back({{key.begin(), key.end()}, {value.begin(), value.end()}});
        return {};
      });
  if (!visited) return std::unexpected(std::move(visited.error()));
  return postings;
}

}  // namespace keldorn::sql
