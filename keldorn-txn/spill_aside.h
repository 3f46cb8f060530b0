// Pages of a write transaction written to the file beside its further work, on the
// commit's helpers, so that a commit finds them written (write_txn_spill.h says when a
// transaction asks for it and how the commit takes them).
//
// Each page is held by the handle the transaction's map held when the write began. Copy
// on write never changes a body someone else holds, so while the write holds them the
// transaction changes none of these bodies: a page it changes gets a copy in its map,
// and a page whose map entry is still the held body is exactly what was written. The
// helpers seal a private copy of each body, with its leaf digest and checksum set, so
// they only read the bodies, as the transaction's own readers do.
//
// Pages go in runs of the sorted list, one write a run, each run claimed by one helper;
// a run whose digest, seal or write fails is not written and is left to the commit, as
// is a leaf with a value in an overflow chain, whose digest needs the chain's head page.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "keldorn-txn/manager.h"
#include "keldorn-txn/merkle.h"

namespace keldorn::txn {

struct AsidePage {
  std::uint32_t id = 0;
  std::shared_ptr<const page::PageBody> body;
};

class SpillAside {
 public:
  // `pages`, sorted by id, are leaves of the transaction `manager` runs, every id one that
  // no commit in force or open snapshot references; `digests` says whether each carries
  // its leaf digest or zero (digest upkeep off).
  SpillAside(TxnManager& manager, std::vector<AsidePage> pages, bool digests);
  SpillAside(const SpillAside&) = delete;
  SpillAside& operator=(const SpillAside&) = delete;
  // Finishes first: no helper touches the pages or the file after.
  ~SpillAside();

  // Starts the write on the commit's helpers; false, with nothing started, without any.
  bool start();
  // Writes the runs no helper has claimed on the calling thread, then waits for the
  // helpers' runs: every run is attempted, however late the helpers started.
  void complete();
  // Withdraws the runs no helper has claimed and waits for the claimed ones. complete()
  // or finish() once; finish() again does nothing.
  void finish();

  // After complete() or finish(): the pages, and whether each reached the file with
  // which digest.
  const std::vector<AsidePage>& pages() const { return pages_; }
  bool written(std::size_t i) const { return written_[i] != 0; }
  const MerkleDigest& digest(std::size_t i) const { return digests_[i]; }

 private:
  // A helper's part, and the completing thread's: claims runs until none is left or the
  // write is withdrawn.
  void write_runs();
  // Seals and writes pages [begin, end) through `scratch` and `slots`; false on a failure.
  bool write_run(std::size_t begin, std::size_t end, page::PageBody& scratch,
                 std::vector<std::uint8_t>& slots);

  TxnManager& manager_;
  const std::vector<AsidePage> pages_;
  const bool keeps_digests_;
  std::vector<MerkleDigest> digests_;
  std::vector<std::uint8_t> written_;
  std::atomic<std::size_t> next_run_{0};
  std::atomic<bool> withdrawn_{false};
  const std::function<void()> job_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace keldorn::txn
