// The reusable buffers of one thread's compiled UPDATEs and DELETEs and of its
// index-entry writes, so a run allocates little. A lease takes the thread's scratch for a whole
// run; a run that starts while the thread's scratch is leased (a statement reached from inside
// another) gets a fresh scratch of its own instead, so no two runs ever share one.
// On return the lists and rows are emptied, and a row buffer grown beyond one leaf
// value (1920 bytes) gives its memory back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/row_cell_cursor.h"
#include "keldorn-sql/executor/helpers/row_batch.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-txn/sql_hooks.h"

namespace keldorn::sql {

inline constexpr std::size_t kScratchKeptCapacity = 1920;

struct CompiledWriteScratch {
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> row_a;
  std::vector<std::uint8_t> row_b;
  Row old_values;
  Row new_values;
  // One value per table column: the cells a compiled UPDATE's row rewrite reads.
  Row values;
  // The row being rewritten.
  EncodedRowHandle row;
  std::vector<std::vector<std::uint8_t>> pending_keys;
  // The (key, row) pairs a scan found, and the (key, new row) pairs to write.
  RowBatch pending;
  RowBatch updated;
  // The rows an in-place range walk set aside, written after it.
  std::vector<txn::BatchPair> update_list;
  // The index tree a row's entry goes to.
  std::string tree;
};

class ScratchLease {
 public:
  ScratchLease();
  ~ScratchLease();
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  CompiledWriteScratch& get() { return *scratch_; }
  // The lease holds the thread's own scratch, not a fresh one.
  bool shared() const { return !fresh_; }

 private:
  std::unique_ptr<CompiledWriteScratch> fresh_;
  CompiledWriteScratch* scratch_;
};

// The thread's scratch, for tests that look at what a run left behind.
const CompiledWriteScratch& thread_write_scratch();

}  // namespace keldorn::sql
