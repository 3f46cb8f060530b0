#include "keldorn-sql/executor/ddl/populate_index.h"

#include "keldorn-sql/executor/ddl/entry_runs.h"
#include "keldorn-sql/executor/ddl/index_entry_builder.h"
#include "keldorn-sql/executor/helpers/index_terms.h"
#include "keldorn-sql/executor/helpers/key_order.h"
#include "keldorn-sql/executor/helpers/parallel_jobs.h"
#include "keldorn-sql/executor/helpers/posting_leaves.h"
#include "keldorn-sql/executor/helpers/posting_run.h"
#include "keldorn-sql/executor/helpers/row_postings.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-txn/write_txn_ascending.h"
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

// Postings reach the tree this many at a time.
constexpr std::size_t kPostingChunk = 2048;

// A batch of this many rows or more is turned into postings on up to kMaxTermThreads
// threads of the process's pool: tokenizing and stemming are most of a full-text build.
constexpr std::size_t kParallelTermRows = 2048;
constexpr unsigned kMaxTermThreads = 4;

// Every posting of the build reaches the tree in one ascending pass, so each one takes
// the tree's append path and the leaves fill completely: postings that fit in one run
// are sorted in memory, more are sorted into runs of scratch pages and merged (for rows
// in ascending order, with the last run still in memory). One run into an empty tree
// goes as whole leaves built on the pool's threads, filled as that pass fills them.
class PostingWriter {
 public:
  PostingWriter(const buffer::CancelFlag* cancel, txn::WriteTxn& txn, std::string_view tree,
                std::size_t run_bytes, std::size_t stretch_bytes = kBuiltStretchBytes)
      : cancel_(cancel),
        txn_(txn),
        tree_(tree),
        run_bytes_(run_bytes),
        stretch_bytes_(stretch_bytes),
        runs_(txn) {}

  SqlResult<void> add_batch(const IndexEntries& entries) {
    const InvertedTarget& target = entries.target();
    const unsigned threads = std::min(pool_threads(), kMaxTermThreads);
    if (threads > 1 && entries.size() >= kParallelTermRows)
      return add_batch_in_slices(entries, threads);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (auto ok = not_cancelled(cancel_); !ok) return ok;
      note_row(entries.key(i));
      run_.begin_row(entries.key(i));
      if (auto added = add_row_terms(run_, target, entries.column_value(i), gin_keys_, cancel_);
          !added) {
        return added;
      }
      if (auto kept = keep_in_bound(); !kept) return kept;
    }
    return {};
  }

  // The row's terms go to `run`. A TEXT value's words reach it as they come, grouped
  // there by term, instead of being sorted by lexeme first.
  static SqlResult<void> add_row_terms(PostingRun& run, const InvertedTarget& target,
                                       const Value& column, KeptGinKeys& kept,
                                       const buffer::CancelFlag* cancel) {
    if (target.tag == kFtsKindTag && column.tag() == ValueTag::Text &&
        target.parameter <= static_cast<std::uint8_t>(TextSearchConfig::English)) {
      if (auto ok = not_cancelled(cancel); !ok) return ok;
      CancellationPoll poll(cancel);
      auto walked = walk_text_index_terms(
          static_cast<TextSearchConfig>(target.parameter), column.as_text(), poll,
          [&](std::string_view lexeme, std::uint16_t position, std::uint64_t hash) {
            run.add_occurrence(
                {reinterpret_cast<const std::uint8_t*>(lexeme.data()), lexeme.size()}, hash,
                position);
          });
      if (walked) walked = poll.check();
      if (!walked) {
        run.drop_row();
        return walked;
      }
      run.end_occurrences();
      return {};
    }
    return for_each_posting_term(
        target, column, cancel,
        [&](std::span<const std::uint8_t> term,
            std::span<const std::uint8_t> positions) -> SqlResult<void> {
          run.add(term, positions);
          return {};
        },
        &kept);
  }

  SqlResult<void> finish() {
    if (runs_.empty()) {
      auto built = store_built_leaves();
      if (!built) return std::unexpected(std::move(built.error()));
      if (*built) return {};
      PostingRun::Cursor cursor(run_);
      while (const std::size_t count = cursor.fill(kPostingChunk)) {
        if (auto ok = not_cancelled(cancel_); !ok) return ok;
        auto stored =
            store(count, [&](std::size_t i) -> txn::AscendingEntry { return cursor.at(i); });
        if (!stored) return stored;
      }
      run_.clear();
      return {};
    }
    if (!by_head_ && !run_.empty()) {
      if (auto spilled = spill_run(); !spilled) return spilled;
    }
    auto to_chunk = [&](std::span<const std::uint8_t> key,
                        std::span<const std::uint8_t> value) -> SqlResult<void> {
      chunk_.add_btree(key, value);
      if (chunk_.size() < kPostingChunk) return {};
      return store_chunk();
    };
    SqlResult<void> merged;
    if (by_head_) {
      // The last batch joins the merge from memory instead of through scratch pages.
      PostingRun::Cursor cursor(run_);
      merged = runs_.merge_by_head(kPostingSeparator, cancel_, to_chunk, run_.size(),
                                   [&](std::size_t) { return *cursor.next(); });
      run_.clear();
    } else {
      merged = runs_.merge(cancel_, to_chunk);
    }
    if (!merged) return merged;
    return store_chunk();
  }

 private:
  // Postings that fit in one run and that the terms alone order, into a tree without
  // entries, go as whole leaves built on the pool's threads; finished pages go to the file
  // between stretches.
  SqlResult<bool> store_built_leaves() {
    return sql::store_built_leaves(
        txn_, tree_, run_, cancel_, stretch_bytes_, [&]() -> SqlResult<void> {
          if (auto spilled = txn::spill_pages(txn_, kIndexBuildResidentPages); !spilled) {
            return std::unexpected(SqlError::storage(std::move(spilled.error())));
          }
          return {};
        });
  }

  // Each thread takes stretches of the batch's rows into runs of their own, which then
  // join the build's run in row order, so the postings are those of the rows one by one;
  // the first failing row's error is the batch's.
  SqlResult<void> add_batch_in_slices(const IndexEntries& entries, unsigned threads) {
    struct Slice {
      PostingRun run;
      KeptGinKeys gin_keys;
      SqlResult<void> result;
    };
    const InvertedTarget& target = entries.target();
    const std::size_t rows = entries.size();
    const std::size_t count = std::min<std::size_t>(4 * threads, rows / (kParallelTermRows / 4));
    std::vector<Slice> slices(count);
    run_in_parallel(count, threads, [&](std::size_t s) {
      Slice& slice = slices[s];
      for (std::size_t i = rows * s / count; i < rows * (s + 1) / count; ++i) {
        slice.result = not_cancelled(cancel_);
        if (!slice.result) return;
        slice.run.begin_row(entries.key(i));
        slice.result =
            add_row_terms(slice.run, target, entries.column_value(i), slice.gin_keys, cancel_);
        if (!slice.result) return;
      }
    });
    for (std::size_t i = 0; i < rows; ++i) note_row(entries.key(i));
    for (Slice& slice : slices) {
      if (!slice.result) return std::move(slice.result);
      run_.append_run(slice.run);
      slice.run.clear();
      if (auto kept = keep_in_bound(); !kept) return kept;
    }
    return {};
  }

  // Whether the rows still come in ascending key order.
  void note_row(std::span<const std::uint8_t> row_key) {
    if (!by_head_) return;
    if (!last_row_.empty() && !std::ranges::lexicographical_compare(last_row_, row_key)) {
      by_head_ = false;
    }
    last_row_.assign(row_key.begin(), row_key.end());
  }

  // A run past its bound goes to scratch pages.
  SqlResult<void> keep_in_bound() {
    if (run_.term_holds_separator()) by_head_ = false;
    if (run_.memory_bytes() >= run_bytes_) return spill_run();
    return {};
  }

  SqlResult<void> spill_run() {
    PostingRun::Cursor cursor(run_);
    auto added = runs_.add_run(
        run_.size(), [&](std::size_t) { return *cursor.next(); }, cancel_);
    run_.clear();
    return added;
  }

  // Stores `count` postings in ascending key order in one pass over the leaves they
  // reach, then lets the transaction write out the index pages it has finished with.
  SqlResult<void> store(std::size_t count, txn::FunctionRef<txn::AscendingEntry(std::size_t)> at) {
    auto stored = txn::table_insert_ascending(txn_, tree_, count, at);
    if (!stored) return std::unexpected(SqlError::storage(std::move(stored.error())));
    if (auto spilled = txn::spill_pages(txn_, kIndexBuildResidentPages); !spilled) {
      return std::unexpected(SqlError::storage(std::move(spilled.error())));
    }
    return {};
  }

  SqlResult<void> store_chunk() {
    auto stored = store(chunk_.size(), [&](std::size_t i) -> txn::AscendingEntry {
      return {chunk_.key(i), chunk_.value(i)};
    });
    chunk_.clear();
    return stored;
  }

  const buffer::CancelFlag* cancel_;
  txn::WriteTxn& txn_;
  std::string_view tree_;
  std::size_t run_bytes_;
  std::size_t stretch_bytes_;
  PostingRun run_;
  // The build's last short document and its GIN keys, gone with the build.
  KeptGinKeys gin_keys_;
  EntryRuns runs_;
  // Rows came in ascending key order and no term holds the separator, so for each term
  // every posting of an earlier run comes before those of a later one: the runs merge
  // term by term.
  bool by_head_ = true;
  std::vector<std::uint8_t> last_row_;
  // Merged postings on their way to the tree, as B-tree entries: the runs' records
  // hold only until the merge reads on, so a chunk keeps copies.
  IndexEntries chunk_{InvertedTarget{}};
};

// The postings of every batch of the table, from the one gathered already on.
SqlResult<void> populate_postings(const CompiledIndex& compiled, txn::WriteTxn& txn,
                                  std::string_view tree, IndexEntries& entries,
                                  std::optional<std::vector<std::uint8_t>> resume,
                                  const PopulateOptions& options) {
  PostingWriter writer(compiled.context.cancel, txn, tree, options.posting_run_bytes,
                       options.built_stretch_bytes);
  while (true) {
    if (auto added = writer.add_batch(entries); !added) return added;
    if (!resume) break;
    auto next = collect_index_entries(compiled, txn, *resume, entries, options.batch_bytes);
    if (!next) return std::unexpected(std::move(next.error()));
    resume = std::move(*next);
  }
  // The rows' values are all turned into postings: their room goes back first.
  entries = IndexEntries(compiled.target);
  return writer.finish();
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
  if (auto walked = from.scan_table_range(compiled.table->name, start, visit); !walked) {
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
  PostingWriter writer(cancel, txn, tree, kPostingRunBytes);
  if (auto added = writer.add_batch(entries); !added) return added;
  return writer.finish();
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
  if (!entries.is_btree()) {
    return populate_postings(compiled, txn, tree, entries, std::move(resume), options);
  }
  if (resume) {
    return populate_btree_by_runs(compiled, txn, tree, entries, std::move(*resume), options);
  }
  return write_btree_entries(*compiled.index, cancel, txn, tree, entries);
}

}  // namespace keldorn::sql
