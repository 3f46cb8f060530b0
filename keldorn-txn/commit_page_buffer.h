// Where a commit encrypts its dirty pages before they go to the file, and how they go:
// in list order, a lone page with write_page, else one write_batch per run of up to 64
// (so 65 pages are a batch of 64 and one page). The buffer is kept between commits.
//
// A commit of more than kHelpedSealPages pages is encrypted by the committing thread
// and a few helper threads together, and the buffer then holds up to eight batches:
// while one batch is being written, the next ones are being encrypted. The write
// calls, their order and their bytes are those of encrypting on one thread; only the
// time differs (most of a large commit is spent in the page MACs). Smaller commits
// never wake a helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-io/page_io.h"
#include "keldorn-page/page.h"
#include "keldorn-txn/commit_seal_helpers.h"

namespace keldorn::txn {

// Pages go to the backend in batches of at most this many.
inline constexpr std::size_t kCommitBatchPages = 64;
// Commits with more dirty pages than this share their encryption with the helpers.
inline constexpr std::size_t kHelpedSealPages = 16;

struct DirtyPage {
  std::uint32_t id = 0;
  const page::PageBody* body = nullptr;
};

// Encrypts and authenticates one page body into its file slot. A large commit calls it
// from several threads at once, each time for a different page and slot.
using PageSealer = std::function<StorageResult<void>(
    std::uint32_t page_id, const page::PageBody& body, std::span<std::uint8_t, io::kPageSlotSize>)>;

// One batch of sealed slots through the backend: a lone page with write_page, else
// write_batch.
StorageResult<void> write_one_batch(io::PageIo& io, std::span<const io::PageWriteRef> batch);

class CommitPageBuffer {
 public:
  // `helpers` fixes the number of helper threads (0: always one thread); by default it
  // follows the machine's cores.
  explicit CommitPageBuffer(std::optional<std::size_t> helpers = std::nullopt);
  CommitPageBuffer(const CommitPageBuffer&) = delete;
  CommitPageBuffer& operator=(const CommitPageBuffer&) = delete;
  ~CommitPageBuffer();

  // Seals and writes `pages`. The first failure, a seal's or a write's, in list order,
  // ends the step: nothing after it is written, and every helper has stopped touching
  // the pages and the buffer when this returns.
  StorageResult<void> write_pages(io::PageIo& io, std::span<const DirtyPage> pages,
                                  const PageSealer& seal);

  // Calls `fn` once for every index of [0, n): with the helpers when n is above
  // kHelpedSealPages, else on the caller alone. For the commit's other per-page work
  // (digests, checksums); `fn` must be safe to run on several threads at once.
  void for_each_page(std::size_t n, const std::function<void(std::size_t)>& fn);

  // Starts `job` on every helper, beside the caller, and returns at once; false, with
  // nothing started, when the buffer has no helpers. For pages a transaction writes
  // before its commit while it goes on: no other call of this buffer may come before
  // wait_aside(), which returns once every helper has returned from the job.
  bool start_aside(const std::function<void()>& job);
  void wait_aside();

 private:
  // The helpers for a commit of `pages` pages, started on first need; none for a
  // small commit or a machine without a spare core. Needs `mutex_`.
  CommitSealHelpers* helpers_for(std::size_t pages);
  StorageResult<void> write_alone(io::PageIo& io, std::span<const DirtyPage> pages,
                                  const PageSealer& seal);
  StorageResult<void> write_helped(io::PageIo& io, std::span<const DirtyPage> pages,
                                   const PageSealer& seal);
  std::span<std::uint8_t, io::kPageSlotSize> slot(std::size_t index);

  std::mutex mutex_;
  std::vector<std::uint8_t> buffer_;
  std::optional<std::size_t> helper_count_;
  std::unique_ptr<CommitSealHelpers> helpers_;
};

}  // namespace keldorn::txn
