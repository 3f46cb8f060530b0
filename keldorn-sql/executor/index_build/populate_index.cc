/*
 * Fills an index tree from the rows of its table, one memory-bounded batch at a time.
 * collect_index_entries scans the table into an IndexEntries buffer until the next entry would
 * exceed the limit, and write_index_entries then inserts the buffer into the tree within the same
 * transaction. The key of the row that did not fit links the two steps, as the next scan starts
 * from it. An error or a cancellation ends the work at once, and nothing here takes back entries
 * already inserted.
 */
#include "keldorn-sql/executor/index_build/populate_index.h"

#include <algorithm>
#include <numeric>

#include "keldorn-sql/executor/index_build/index_entry_builder.h"
#include "keldorn-sql/executor/index_build/index_terms.h"
#include "keldorn-sql/json/cancellation_poll.h"
#include "keldorn-txn/write_txn_scan.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

SqlResult<void> not_cancelled(const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return {};
}

// An estimate for the memory limit: a value with bytes counts their length, any other the size of
// the Value object.
std::size_t value_size(const Value& value) {
  return value.has_bytes() ? value.bytes().size() : sizeof(Value);
}

// False means that the key was not inserted. write_btree_entries takes this as a duplicate when
// the index is unique; write_postings ignores it.
SqlResult<bool> insert_entry(txn::WriteTxn& txn, std::string_view tree,
                             std::span<const std::uint8_t> key,
                             std::span<const std::uint8_t> value) {
  auto inserted = txn::table_insert(txn, tree, key, value, false);
  if (!inserted) return std::unexpected(SqlError::storage(std::move(inserted.error())));
  return *inserted;
}

// The entries' order by key, sorted on the eight key bytes after the prefix all keys
// share, so that most comparisons are one integer compare instead of a byte compare
// from the start of two long keys; equal prefixes fall back to the whole keys.
std::vector<std::size_t> key_order(const IndexEntries& entries) {
  const std::size_t count = entries.size();
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // This also keeps entries.key(0) below from being read when there are no entries.
  if (count < 2) return order;
  const auto first = entries.key(0);
  std::size_t shared = first.size();
  for (std::size_t i = 1; i < count && shared > 0; ++i) {
    const auto key = entries.key(i);
    // The limit keeps the comparison inside the shorter key. The shared length can only shrink:
    // keys 5 5 1, 5 5 2 and 5 7 take it from 3 to 2 to 1.
    const std::size_t limit = std::min(shared, key.size());
    shared = static_cast<std::size_t>(
        std::mismatch(first.begin(), first.begin() + limit, key.begin()).first - first.begin());
  }
  struct Ranked {
    std::uint64_t prefix;
    std::size_t index;
  };
  std::vector<Ranked> ranked(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto key = entries.key(i);
    std::uint64_t prefix = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      const std::size_t at = shared + b;
      // The earliest byte lands in the highest position, so integer order agrees with byte order.
      // A key that ends early is padded with zeros and can tie with one that really holds zeros;
      // the whole-key comparison settles that.
      prefix = (prefix << 8) | (at < key.size() ? key[at] : 0);
    }
    ranked[i] = {prefix, i};
  }
  std::sort(ranked.begin(), ranked.end(), [&](const Ranked& a, const Ranked& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    auto ka = entries.key(a.index);
    auto kb = entries.key(b.index);
    return std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end());
  });
  for (std::size_t i = 0; i < count; ++i) order[i] = ranked[i].index;
  return order;
}

SqlResult<void> write_btree_entries(const IndexDef& index, const buffer::CancelFlag* cancel,
                                    txn::WriteTxn& txn, std::string_view tree,
                                    const IndexEntries& entries) {
  // Ascending keys take the tree's append path instead of a descent per entry.
  const std::vector<std::size_t> order = key_order(entries);
  // Only the entries of one batch are sorted, so duplicates are left for the tree to detect, which
  // covers equal keys within a batch and across batches.
  for (std::size_t i : order) {
    if (auto ok = not_cancelled(cancel); !ok) return ok;
    auto inserted = insert_entry(txn, tree, entries.key(i), entries.value(i));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    if (!*inserted && index.unique) {
      return std::unexpected(SqlError::unique_violation(index.name));
    }
  }
  return {};
}

SqlResult<void> write_postings(const buffer::CancelFlag* cancel, txn::WriteTxn& txn,
                               std::string_view tree, const IndexEntries& entries) {
  const InvertedTarget& target = entries.target();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto ok = not_cancelled(cancel); !ok) return ok;
    // Terms are split out here and not during collection, so the buffer holds one column value per
    // row while the tree receives one posting per term: a row with three terms makes three
    // inserts.
    auto terms = fts_index_terms(entries.column_value(i), target.tag, target.parameter, cancel);
    if (!terms) return std::unexpected(std::move(terms.error()));
    for (const IndexTerm& term : *terms) {
      if (auto ok = not_cancelled(cancel); !ok) return ok;
      auto posting = make_posting_key(term.term, entries.key(i));
      auto inserted = insert_entry(txn, tree, posting, term.positions);
      if (!inserted) return std::unexpected(std::move(inserted.error()));
    }
  }
  return {};
}

}  // namespace

SqlResult<std::optional<std::vector<std::uint8_t>>> collect_index_entries(
    const CompiledIndex& compiled, txn::WriteTxn& txn, std::span<const std::uint8_t> start,
    IndexEntries& entries, std::size_t batch_bytes) {
  entries.clear();
  IndexEntryBuilder builder(compiled);
  // The visitor can only answer that it failed, so the actual error travels out through this
  // variable.
  std::optional<SqlError> failure;
  std::optional<std::vector<std::uint8_t>> resume;
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> row) -> txn::VisitorAnswer<bool> {
    auto built = builder.build(key, row);
    if (!built) {
      failure = std::move(built.error());
      return std::unexpected(txn::VisitorFailed{});
    }
    // The builder made no entry for this row, so the scan moves on.
    if (!*built) return true;
    // For an inverted entry the column value has not been taken yet, so the size of the whole row
    // stands in for it.
    const std::size_t cost =
        entries.is_btree() ? IndexEntries::btree_cost(builder.key().size(), builder.value().size())
                           : IndexEntries::inverted_cost(builder.key().size(), row.size());
    // With a limit of 100 bytes, 80 held and a cost of 30, the scan stops and this row's key
    // becomes the resume point; its entry is built again in the next batch. An empty buffer
    // accepts an entry of any size, since otherwise an oversized one would stop every batch at the
    // same row.
    if (!entries.empty() && entries.memory_bytes() + cost > batch_bytes) {
      resume.emplace(key.begin(), key.end());
      return false;
    }
    if (entries.is_btree()) {
      entries.add_btree(builder.key(), builder.value());
    } else {
      Value column = builder.take_column_value();
      // The size is taken first because the move in the next call could otherwise empty the value
      // before it is measured.
      const std::size_t size = value_size(column);
      entries.add_inverted(builder.key(), std::move(column), size);
    }
    return true;
  };
  auto walked = txn::table_scan_from(txn, compiled.table->name, start, visit);
  if (!walked) {
    if (walked.error().is_visitor_failure() && failure) return std::unexpected(std::move(*failure));
    if (!walked.error().is_visitor_failure()) {
      return std::unexpected(SqlError::storage(walked.error().storage()));
    }
    return std::unexpected(SqlError::invalid_value("index walk failed (internal error)"));
  }
  if (auto ok = not_cancelled(compiled.context.cancel); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Absent when the scan reached the end of the table, which is how populate_index knows that it
  // is done.
  return resume;
}

SqlResult<void> write_index_entries(const IndexDef& index, const buffer::CancelFlag* cancel,
                                    txn::WriteTxn& txn, std::string_view tree,
                                    const IndexEntries& entries) {
  if (entries.is_btree()) return write_btree_entries(index, cancel, txn, tree, entries);
  return write_postings(cancel, txn, tree, entries);
}

SqlResult<void> populate_index(const CompiledIndex& compiled, txn::WriteTxn& txn,
                               std::string_view tree, const PopulateOptions& options) {
  const buffer::CancelFlag* cancel = compiled.context.cancel;
  // Indexes of this kind get no entries from this function.
  if (compiled.target.tag == kAnnKindTag) return not_cancelled(cancel);
  IndexEntries entries(compiled.target);
  std::vector<std::uint8_t> start;
  while (true) {
    auto resume = collect_index_entries(compiled, txn, start, entries, options.batch_bytes);
    if (!resume) return std::unexpected(std::move(resume.error()));
    // The batch must be written before the next round, because collecting clears the buffer. Each
    // batch that stops early holds at least one entry, so the start key moves forward and the loop
    // ends.
    if (auto ok = write_index_entries(*compiled.index, cancel, txn, tree, entries); !ok) return ok;
    if (!*resume) return {};
    start = std::move(**resume);
  }
}

}  // namespace keldorn::sql
