// The leaf pages of one table of a read snapshot, listed once in key order and cut into
// chunks of consecutive pages, so that several threads can each walk their own chunks.
// The listing and the final tally of entries read happen on the calling thread; a
// chunk's walk may run on any thread, at the same time as other chunks' walks, since
// the listed pages are immutable shared bodies. The snapshot itself is not safe to share,
// so an overflow value is read through it under the chunks' one lock. Each walked entry
// is counted, its inline value is charged to the snapshot's read budget (a charge is
// atomic), and the statement's and the snapshot's cancellation flags are read before
// every entry. The chunks must not outlive the snapshot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-buffer/page_handle.h"
#include "keldorn-sql/executor/helpers/parallel_jobs.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/read_txn.h"

namespace keldorn::sql {

class LeafChunks {
 public:
  // The table's leaves in chunks of `chunk_pages` (at least 1) pages, or of as many more
  // as keep the chunks at most `max_chunks` (0: no limit).
  static SqlResult<LeafChunks> list(txn::ReadTxn& snapshot, std::string_view table,
                                    const buffer::CancelFlag* cancel, std::size_t chunk_pages,
                                    std::size_t max_chunks = 0);

  LeafChunks(LeafChunks&& other) noexcept;
  LeafChunks& operator=(LeafChunks&&) = delete;
  // Adds the entries every chunk read to the snapshot's read scopes.
  ~LeafChunks();

  std::size_t page_count() const { return leaves_.size(); }
  std::size_t chunk_count() const { return (leaves_.size() + chunk_pages_ - 1) / chunk_pages_; }

  // Every entry of chunk `chunk`, in key order, until the visitor answers false; the
  // visitor's error ends the walk with it.
  SqlResult<void> walk_chunk(std::size_t chunk, EntryVisitor visitor) const;

 private:
  LeafChunks(txn::ReadTxn& snapshot, const buffer::CancelFlag* cancel, std::size_t chunk_pages,
             std::vector<buffer::PageHandle> leaves);

  txn::ReadTxn* snapshot_;
  const buffer::CancelFlag* cancel_;
  std::size_t chunk_pages_;
  std::vector<buffer::PageHandle> leaves_;
  mutable std::mutex overflow_lock_;
  mutable std::atomic<std::uint64_t> entries_read_{0};
};

}  // namespace keldorn::sql
