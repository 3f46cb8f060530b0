#include "keldorn-txn/spill_aside.h"

#include <algorithm>

#include "keldorn-crypto/page_cipher.h"
#include "keldorn-io/page_io.h"
#include "keldorn-txn/commit_page_buffer.h"

namespace keldorn::txn {

namespace {

// Pages a run: one write each, few enough that the helpers share a few hundred pages
// evenly, many enough that a run's write is one call rather than one a page.
constexpr std::size_t kRunPages = 16;

std::size_t run_count(std::size_t pages) {
  return (pages + kRunPages - 1) / kRunPages;
}

// A value in an overflow chain enters a leaf's digest through the chain's head page,
// which lives in the transaction's map: the helpers never read that map, so such a leaf
// is left to the commit.
StorageResult<MerkleDigest> no_chain_digest(std::uint32_t) {
  return std::unexpected(StorageError::internal("leaf with an overflow value"));
}

}  // namespace

SpillAside::SpillAside(TxnManager& manager, std::vector<AsidePage> pages, bool digests)
    : manager_(manager),
      pages_(std::move(pages)),
      keeps_digests_(digests),
      digests_(pages_.size()),
      written_(pages_.size(), 0),
      job_([this] { write_runs(); }) {}

SpillAside::~SpillAside() {
  finish();
}

bool SpillAside::start() {
  started_ = !pages_.empty() && manager_.commit_buffer.start_aside(job_);
  return started_;
}

void SpillAside::complete() {
  if (finished_) return;
  write_runs();
  finish();
}

void SpillAside::finish() {
  if (finished_) return;
  finished_ = true;
  withdrawn_.store(true, std::memory_order_relaxed);
  if (started_) manager_.commit_buffer.wait_aside();
}

void SpillAside::write_runs() {
  // A thread's own copy to seal and its own slots to write from, made once it has a run:
  // the commit, which completes the write, mostly finds every run taken.
  std::unique_ptr<page::PageBody> scratch;
  std::vector<std::uint8_t> slots;
  const std::size_t runs = run_count(pages_.size());
  for (std::size_t run = next_run_.fetch_add(1); run < runs; run = next_run_.fetch_add(1)) {
    if (withdrawn_.load(std::memory_order_relaxed)) return;
    if (!scratch) {
      scratch = std::make_unique<page::PageBody>();
      slots.resize(kRunPages * io::kPageSlotSize);
    }
    const std::size_t begin = run * kRunPages;
    const std::size_t end = std::min(pages_.size(), begin + kRunPages);
    if (!write_run(begin, end, *scratch, slots)) continue;
    std::fill(written_.begin() + static_cast<std::ptrdiff_t>(begin),
              written_.begin() + static_cast<std::ptrdiff_t>(end), 1);
  }
}

bool SpillAside::write_run(std::size_t begin, std::size_t end, page::PageBody& scratch,
                           std::vector<std::uint8_t>& slots) {
  static const MerklePageMap kNoPages;
  std::vector<io::PageWriteRef> batch;
  batch.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    scratch = *pages_[i].body;
    MerkleDigest digest{};
    if (keeps_digests_) {
      auto computed = leaf_digest(scratch, 0, page::cell_count(scratch), kNoPages, no_chain_digest);
      if (!computed) return false;
      digest = *computed;
    }
    page::set_merkle_digest(scratch, digest);
    page::update_checksum(scratch);
    const std::span<std::uint8_t, io::kPageSlotSize> slot(
        slots.data() + (i - begin) * io::kPageSlotSize, io::kPageSlotSize);
    if (!crypto::encrypt_page(manager_.data_key.span(), manager_.mac_state, pages_[i].id,
                              crypto::PageBodyView(scratch.bytes), slot)) {
      return false;
    }
    digests_[i] = digest;
    batch.push_back({io::page_slot_offset(pages_[i].id), slot});
  }
  // The ids of a run need not be consecutive: every slot goes to its own offset.
  return write_one_batch(*manager_.storage, batch).has_value();
}

}  // namespace keldorn::txn
