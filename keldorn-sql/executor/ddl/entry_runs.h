// Sorted runs of index entries that an index build keeps in the write transaction's
// scratch pages instead of in memory, and their merge back into one ascending stream.
// A run is written once, in key order, as (key, value) records packed across pages,
// each key stored as the bytes it adds to the key before it, and read once, one page at
// a time; the merge holds one page per run.
// EntryRuns owns the pages of its runs and releases them to the transaction when it
// goes, whatever happened. Used by the one thread that owns the transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

class EntryRuns {
 public:
  explicit EntryRuns(txn::WriteTxn& txn) : txn_(txn) {}
  EntryRuns(const EntryRuns&) = delete;
  EntryRuns& operator=(const EntryRuns&) = delete;
  ~EntryRuns();

  bool empty() const { return runs_.empty(); }
  std::size_t size() const { return runs_.size(); }

  // Writes `count` entries as one run; `entry(i)` gives entry i as (key, value) and the
  // entries must come in ascending key order. Each entry is asked for once, in order, and
  // its spans need hold only until the next is asked for.
  using EntryAt =
      std::function<std::pair<std::span<const std::uint8_t>, std::span<const std::uint8_t>>(
          std::size_t)>;
  SqlResult<void> add_run(std::size_t count, const EntryAt& entry,
                          const buffer::CancelFlag* cancel);

  // Every entry of every run in ascending key order (equal keys in run order).
  using Sink = std::function<SqlResult<void>(std::span<const std::uint8_t> key,
                                             std::span<const std::uint8_t> value)>;
  SqlResult<void> merge(const buffer::CancelFlag* cancel, const Sink& sink);

  // merge for runs whose keys each hold `separator`, when for every head (a key's bytes
  // up to and including its first separator) all the keys of an earlier run come before
  // those of a later run, as the postings of rows taken in ascending order do: the merge
  // goes head by head, each run giving its keys of the head in one stretch, instead of
  // choosing among the runs key by key. `tail_count` entries still in memory (`tail(i)`,
  // ascending, each asked for once and in order, its spans held until the next) join as
  // the latest run, so the last batch is never written out. A key
  // without the separator ends the merge with an internal error.
  SqlResult<void> merge_by_head(std::uint8_t separator, const buffer::CancelFlag* cancel,
                                const Sink& sink, std::size_t tail_count = 0,
                                const EntryAt& tail = {});

 private:
  txn::WriteTxn& txn_;
  std::vector<std::vector<std::uint32_t>> runs_;
};

}  // namespace keldorn::sql
