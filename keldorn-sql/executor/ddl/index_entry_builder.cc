/*
 * Turns one stored row into an index entry, reusing its buffers from row to row. The predicate
 * decides first, then the remaining columns are decoded, and the target picks the B-tree or the
 * inverted form.
 */
#include "keldorn-sql/executor/ddl/index_entry_builder.h"

#include "keldorn-sql/encoding/index_entry.h"
#include "keldorn-sql/executor/helpers/row_postings.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

SqlResult<bool> IndexEntryBuilder::build(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> row) {
  const CompiledIndex& c = compiled_;
  const TableSchema& table = *c.table;
  if (buffer::is_cancelled(c.context.cancel)) return std::unexpected(interrupted_error());
  if (c.predicate_layout) {
    if (auto ok = decode_scan_row_vec(*c.predicate_layout, key, row, row_, c.context.cancel); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    auto keep = eval_predicate(c.index->predicate_expr.get(), row_, table, c.context);
    if (!keep) return std::unexpected(std::move(keep.error()));
    if (!*keep) return false;
  }
  // Adds to the row buffer the predicate step filled. Together the two layouts must cover the
  // primary key, which is read from that buffer next.
  if (auto ok = decode_scan_row_vec(c.key_layout, key, row, row_, c.context.cancel); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  primary_key_.clear();
  // Copied, not moved, since the encoder and take_column_value still read the row buffer.
  for (std::uint16_t position : table.primary_key) primary_key_.push_back(row_[position]);
  if (c.target.is_btree()) {
    auto encoded = encode_index_key(*c.index, row_, primary_key_, table, key_, c.context);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    value_ = index_entry_value(*c.index, row_, primary_key_);
    return true;
  }
  if (row_[c.target.column].is_null()) return false;
  key_.clear();
  append_posting_row_key(primary_key_, key_);
  return true;
}

// Call it at most once after a build that returned true for an inverted index; a second call
// yields NULL.
Value IndexEntryBuilder::take_column_value() {
  Value taken = std::move(row_[compiled_.target.column]);
  // A moved-from value has no dependable content, so NULL is set explicitly.
  row_[compiled_.target.column] = Value();
  return taken;
}

}  // namespace keldorn::sql
