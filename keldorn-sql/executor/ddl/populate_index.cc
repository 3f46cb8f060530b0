#include "keldorn-sql/executor/ddl/populate_index.h"

#include "keldorn-sql/executor/ddl/entry_runs.h"
#include "keldorn-sql/executor/ddl/index_entry_builder.h"
#include "keldorn-sql/executor/ddl/index_terms.h"
#include "keldorn-sql/executor/ddl/key_order.h"
#include "keldorn-sql/executor/ddl/row_postings.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-txn/write_txn_spill.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

SqlResult<void> not_cancelled(const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return {};
}

std::size_t value_size(const Value& value) {
  return value.has_bytes() ? value.bytes().size() : sizeof(Value);
}

// Inserts one entry and then lets the transaction write out the index pages it has
// finished with, so that a large index never sits in memory whole. Nothing here holds
// a page of the transaction across the call.
SqlResult<bool> insert_entry(txn::WriteTxn& txn, std::string_view tree,
                             std::span<const std::uint8_t> key,
                             std::span<const std::uint8_t> value) {
  auto inserted = txn::table_insert(txn, tree, key, value, false);
  if (!inserted) return std::unexpected(SqlError::storage(std::move(inserted.error())));
  if (auto spilled = txn::spill_pages(txn, kIndexBuildResidentPages); !spilled) {
    return std::unexpected(SqlError::storage(std::move(spilled.error())));
  }
  return *inserted;
}

SqlResult<void> insert_btree_entry(const IndexDef& index, txn::WriteTxn& txn, std::string_view tree,
                                   std::span<const std::uint8_t> key,
                                   std::span<const std::uint8_t> value) {
  auto inserted = insert_entry(txn, tree, key, value);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  if (!*inserted && index.unique) return std::unexpected(SqlError::unique_violation(index.name));
  return {};
}

SqlResult<void> write_btree_entries(const IndexDef& index, const buffer::CancelFlag* cancel,
                                    txn::WriteTxn& txn, std::string_view tree,
                                    const IndexEntries& entries) {
  // Ascending keys take the tree's append path instead of a descent per entry.
  const std::vector<std::size_t> order =
      ascending_key_order(entries.size(), [&](std::size_t i) { return entries.key(i); });
  for (std::size_t i : order) {
    if (auto ok = not_cancelled(cancel); !ok) return ok;
    if (auto r = insert_btree_entry(index, txn, tree, entries.key(i), entries.value(i)); !r) {
      return r;
    }
  }
  return {};
}

// A table whose entries take more than one batch: each batch is sorted into a run of
// scratch pages, and the merged runs reach the tree in one ascending pass, through its
// append path, as a single batch does.
SqlResult<void> populate_btree_by_runs(const CompiledIndex& compiled, txn::WriteTxn& txn,
                                       std::string_view tree, IndexEntries& entries,
                                       std::vector<std::uint8_t> resume_at,
                                       const PopulateOptions& options) {
  const buffer::CancelFlag* cancel = compiled.context.cancel;
  EntryRuns runs(txn);
  std::optional<std::vector<std::uint8_t>> start(std::move(resume_at));
  while (true) {
    const std::vector<std::size_t> order =
        ascending_key_order(entries.size(), [&](std::size_t i) { return entries.key(i); });
    auto added = runs.add_run(
        order.size(),
        [&](std::size_t i) { return std::pair(entries.key(order[i]), entries.value(order[i])); },
        cancel);
    if (!added) return added;
    if (!start) break;
    auto resume = collect_index_entries(compiled, txn, *start, entries, options.batch_bytes);
    if (!resume) return std::unexpected(std::move(resume.error()));
    start = std::move(*resume);
  }
  // The merge needs none of the batch: its room goes back before the tree grows.
  entries = IndexEntries(compiled.target);
  return runs.merge(cancel, [&](auto key, auto value) {
    return insert_btree_entry(*compiled.index, txn, tree, key, value);
  });
}

// The postings of a run of entries, gathered so that they are written in key order.
class PostingRun {
 public:
  static constexpr std::size_t kFlushBytes = std::size_t{16} << 20;

  void add(std::span<const std::uint8_t> term, std::span<const std::uint8_t> row_key,
           std::span<const std::uint8_t> positions) {
    // The key is row_postings', written in place instead of into a vector of its own.
    const std::size_t at = arena_.size();
    arena_.insert(arena_.end(), term.begin(), term.end());
    arena_.push_back(kPostingSeparator);
    arena_.insert(arena_.end(), row_key.begin(), row_key.end());
    const std::size_t key_size = arena_.size() - at;
    arena_.insert(arena_.end(), positions.begin(), positions.end());
    slots_.push_back({at, key_size, positions.size()});
  }
  bool full() const { return arena_.size() >= kFlushBytes; }

  SqlResult<void> flush(const buffer::CancelFlag* cancel, txn::WriteTxn& txn,
                        std::string_view tree) {
    const std::vector<std::size_t> order =
        ascending_key_order(slots_.size(), [&](std::size_t i) { return key(i); });
    for (std::size_t i : order) {
      if (auto ok = not_cancelled(cancel); !ok) return ok;
      const Slot& slot = slots_[i];
      auto inserted = insert_entry(
          txn, tree, key(i),
          std::span<const std::uint8_t>(arena_.data() + slot.at + slot.key_size, slot.value_size));
      if (!inserted) return std::unexpected(std::move(inserted.error()));
    }
    arena_.clear();
    slots_.clear();
    return {};
  }

 private:
  struct Slot {
    std::size_t at;
    std::size_t key_size;
    std::size_t value_size;
  };
  std::span<const std::uint8_t> key(std::size_t i) const {
    return {arena_.data() + slots_[i].at, slots_[i].key_size};
  }

  std::vector<std::uint8_t> arena_;
  std::vector<Slot> slots_;
};

SqlResult<void> write_postings(const buffer::CancelFlag* cancel, txn::WriteTxn& txn,
                               std::string_view tree, const IndexEntries& entries) {
  const InvertedTarget& target = entries.target();
  PostingRun run;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto ok = not_cancelled(cancel); !ok) return ok;
    auto terms = posting_terms(target, entries.column_value(i), cancel);
    if (!terms) return std::unexpected(std::move(terms.error()));
    for (const IndexTerm& term : *terms) {
      if (auto ok = not_cancelled(cancel); !ok) return ok;
      run.add(term.term, entries.key(i), term.positions);
    }
    if (run.full()) {
      if (auto flushed = run.flush(cancel, txn, tree); !flushed) return flushed;
    }
  }
  return run.flush(cancel, txn, tree);
}

}  // namespace

SqlResult<std::optional<std::vector<std::uint8_t>>> collect_index_entries(
    const CompiledIndex& compiled, const TableReader& from, std::span<const std::uint8_t> start,
    IndexEntries& entries, std::size_t batch_bytes) {
  entries.clear();
  // Every row has an entry unless a predicate leaves rows out; then nothing is reserved.
  std::uint64_t table_rows = 0;
  if (!compiled.predicate_layout) {
    if (auto rows = from.entry_count(compiled.table->name)) table_rows = *rows;
  }
  IndexEntryBuilder builder(compiled);
  std::optional<std::vector<std::uint8_t>> resume;
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> row) -> SqlResult<bool> {
    auto built = builder.build(key, row);
    if (!built) return std::unexpected(std::move(built.error()));
    if (!*built) return true;
    const std::size_t cost =
        entries.is_btree() ? IndexEntries::btree_cost(builder.key().size(), builder.value().size())
                           : IndexEntries::inverted_cost(builder.key().size(), row.size());
    if (!entries.empty() && entries.memory_bytes() + cost > batch_bytes) {
      resume.emplace(key.begin(), key.end());
      return false;
    }
    if (entries.empty() && table_rows > 1) {
      // Sized from the first entry: a whole batch of entries like it, or the table's
      // rows when they are fewer.
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(table_rows, batch_bytes / cost + 1));
      const std::size_t bytes =
          builder.key().size() + (entries.is_btree() ? builder.value().size() : 0);
      entries.reserve(count, count * bytes);
    }
    if (entries.is_btree()) {
      entries.add_btree(builder.key(), builder.value());
    } else {
      Value column = builder.take_column_value();
      const std::size_t size = value_size(column);
      entries.add_inverted(builder.key(), std::move(column), size);
    }
    return true;
  };
  if (auto walked = from.walk_from(compiled.table->name, start, visit); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  if (auto ok = not_cancelled(compiled.context.cancel); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return resume;
}

SqlResult<std::optional<std::vector<std::uint8_t>>> collect_index_entries(
    const CompiledIndex& compiled, txn::WriteTxn& txn, std::span<const std::uint8_t> start,
    IndexEntries& entries, std::size_t batch_bytes) {
  return collect_index_entries(compiled, TableReader(txn, txn.cancel.get()), start, entries,
                               batch_bytes);
}

SqlResult<void> write_index_entries(const IndexDef& index, const buffer::CancelFlag* cancel,
                                    txn::WriteTxn& txn, std::string_view tree,
                                    const IndexEntries& entries) {
  if (entries.is_btree()) return write_btree_entries(index, cancel, txn, tree, entries);
  return write_postings(cancel, txn, tree, entries);
}

SqlResult<void> populate_index(const CompiledIndex& compiled, txn::WriteTxn& txn,
                               std::string_view tree, const PopulateOptions& options) {
  if (compiled.target.tag == kAnnKindTag) return not_cancelled(compiled.context.cancel);
  IndexEntries entries(compiled.target);
  auto resume = collect_index_entries(compiled, txn, {}, entries, options.batch_bytes);
  if (!resume) return std::unexpected(std::move(resume.error()));
  return populate_index_from(compiled, txn, tree, entries, std::move(*resume), options);
}

SqlResult<void> populate_index_from(const CompiledIndex& compiled, txn::WriteTxn& txn,
                                    std::string_view tree, IndexEntries& entries,
                                    std::optional<std::vector<std::uint8_t>> resume,
                                    const PopulateOptions& options) {
  const buffer::CancelFlag* cancel = compiled.context.cancel;
  if (compiled.target.tag == kAnnKindTag) return not_cancelled(cancel);
  while (true) {
    if (resume && entries.is_btree()) {
      return populate_btree_by_runs(compiled, txn, tree, entries, std::move(*resume), options);
    }
    if (auto ok = write_index_entries(*compiled.index, cancel, txn, tree, entries); !ok) return ok;
    if (!resume) return {};
    auto next = collect_index_entries(compiled, txn, *resume, entries, options.batch_bytes);
    if (!next) return std::unexpected(std::move(next.error()));
    resume = std::move(*next);
  }
}

}  // namespace keldorn::sql
