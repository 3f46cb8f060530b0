#include "keldorn-txn/commit_page_buffer.h"

#include <algorithm>
#include <condition_variable>

#include "platform/usable_cores.h"

namespace keldorn::txn {

namespace {

// The buffer of a helped commit holds this many batches: a commit of up to 512 pages is
// sealed whole without a helper ever waiting for a write to free a slot, a wait that
// costs a wake-up each batch.
constexpr std::size_t kBufferedBatches = 8;
constexpr std::size_t kBufferedSlots = kBufferedBatches * kCommitBatchPages;

std::size_t batch_count(std::size_t pages) {
  return (pages + kCommitBatchPages - 1) / kCommitBatchPages;
}

// The state that the committing thread and the helpers share for one helped commit.
// Page i is sealed into buffer slot i % kBufferedSlots, so it may be claimed only once
// the batch that last used that slot has been written: `limit` says how far that is.
// Everything but the sealing itself happens under `mutex`.
class SealRun {
 public:
  SealRun(std::span<const DirtyPage> pages, const PageSealer& seal,
          std::function<std::span<std::uint8_t, io::kPageSlotSize>(std::size_t)> slot)
      : pages_(pages),
        seal_(seal),
        slot_(std::move(slot)),
        limit_(std::min(pages.size(), kBufferedSlots)),
        sealed_(batch_count(pages.size()), 0) {}

  // A helper's part: seal whatever may be claimed until the run is over.
  void help() {
    std::unique_lock lock(mutex_);
    while (!stop_ && next_ < pages_.size()) {
      if (next_ < limit_) {
        seal_next(lock);
      } else {
        progress_.wait(lock);
      }
    }
  }

  // The committing thread's part for batch `b`: seals pages alongside the helpers
  // until every page of `b` is sealed; answers the first seal failure of the batch.
  StorageResult<void> await_batch(std::size_t b) {
    const std::size_t first = b * kCommitBatchPages;
    const std::size_t size = std::min(kCommitBatchPages, pages_.size() - first);
    std::unique_lock lock(mutex_);
    while (sealed_[b] < size) {
      if (next_ < limit_) {
        seal_next(lock);
      } else {
        progress_.wait(lock);
      }
    }
    if (failure_ && failure_->first < first + size) return std::unexpected(failure_->second);
    return {};
  }

  // Batch `b` is in the file: its slots may take the pages kBufferedBatches batches on.
  void written(std::size_t b) {
    {
      std::lock_guard lock(mutex_);
      limit_ = std::min(pages_.size(), (b + 1 + kBufferedBatches) * kCommitBatchPages);
    }
    progress_.notify_all();
  }

  // Ends the run: no page is claimed after this.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    progress_.notify_all();
  }

 private:
  void seal_next(std::unique_lock<std::mutex>& lock) {
    const std::size_t i = next_++;
    lock.unlock();
    const DirtyPage& p = pages_[i];
    auto r = seal_(p.id, *p.body, slot_(i));
    lock.lock();
    if (!r && (!failure_ || i < failure_->first)) failure_.emplace(i, std::move(r.error()));
    ++sealed_[i / kCommitBatchPages];
    progress_.notify_all();
  }

  std::span<const DirtyPage> pages_;
  const PageSealer& seal_;
  std::function<std::span<std::uint8_t, io::kPageSlotSize>(std::size_t)> slot_;
  std::mutex mutex_;
  std::condition_variable progress_;
  std::size_t next_ = 0;
  std::size_t limit_;
  std::vector<std::size_t> sealed_;  // pages sealed, per batch
  std::optional<std::pair<std::size_t, StorageError>> failure_;
  bool stop_ = false;
};

}  // namespace

StorageResult<void> write_one_batch(io::PageIo& io, std::span<const io::PageWriteRef> batch) {
  return batch.size() == 1 ? io.write_page(batch[0].offset, batch[0].slot) : io.write_batch(batch);
}

CommitPageBuffer::CommitPageBuffer(std::optional<std::size_t> helpers) : helper_count_(helpers) {}

CommitPageBuffer::~CommitPageBuffer() = default;

std::span<std::uint8_t, io::kPageSlotSize> CommitPageBuffer::slot(std::size_t index) {
  return std::span<std::uint8_t, io::kPageSlotSize>(buffer_.data() + index * io::kPageSlotSize,
                                                    io::kPageSlotSize);
}

StorageResult<void> CommitPageBuffer::write_pages(io::PageIo& io, std::span<const DirtyPage> pages,
                                                  const PageSealer& seal) {
  if (pages.empty()) return {};
  std::lock_guard lock(mutex_);
  if (helpers_for(pages.size()) != nullptr) return write_helped(io, pages, seal);
  return write_alone(io, pages, seal);
}

void CommitPageBuffer::for_each_page(std::size_t n, const std::function<void(std::size_t)>& fn) {
  std::lock_guard lock(mutex_);
  if (CommitSealHelpers* helpers = helpers_for(n)) {
    helpers->for_each_index(n, fn);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) fn(i);
}

bool CommitPageBuffer::start_aside(const std::function<void()>& job) {
  CommitSealHelpers* helpers = nullptr;
  {
    std::lock_guard lock(mutex_);
    helpers = helpers_for(kHelpedSealPages + 1);
  }
  if (helpers == nullptr) return false;
  helpers->start(job);
  return true;
}

void CommitPageBuffer::wait_aside() {
  if (helpers_) helpers_->wait();
}

CommitSealHelpers* CommitPageBuffer::helpers_for(std::size_t pages) {
  if (pages <= kHelpedSealPages) return nullptr;
  if (!helper_count_) {
    // The processors this process may use, not the machine's: helpers beyond them only
    // take turns with the commit they are meant to speed up.
    helper_count_ = CommitSealHelpers::helpers_for(platform::usable_cores());
  }
  if (!helpers_ && *helper_count_ > 0)
    helpers_ = std::make_unique<CommitSealHelpers>(*helper_count_);
  return helpers_ && helpers_->count() > 0 ? helpers_.get() : nullptr;
}

StorageResult<void> CommitPageBuffer::write_alone(io::PageIo& io, std::span<const DirtyPage> pages,
                                                  const PageSealer& seal) {
  const std::size_t slots = std::min(pages.size(), kCommitBatchPages);
  if (buffer_.size() < slots * io::kPageSlotSize) buffer_.resize(slots * io::kPageSlotSize);
  std::vector<io::PageWriteRef> batch;
  batch.reserve(slots);
  for (std::size_t at = 0; at < pages.size(); at += kCommitBatchPages) {
    const std::size_t n = std::min(kCommitBatchPages, pages.size() - at);
    batch.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const DirtyPage& p = pages[at + i];
      if (auto r = seal(p.id, *p.body, slot(i)); !r) return r;
      batch.push_back({io::page_slot_offset(p.id), slot(i)});
    }
    if (auto r = write_one_batch(io, batch); !r) return r;
  }
  return {};
}

StorageResult<void> CommitPageBuffer::write_helped(io::PageIo& io, std::span<const DirtyPage> pages,
                                                   const PageSealer& seal) {
  const std::size_t slots = std::min(pages.size(), kBufferedSlots);
  if (buffer_.size() < slots * io::kPageSlotSize) buffer_.resize(slots * io::kPageSlotSize);
  SealRun run(pages, seal, [this](std::size_t i) { return slot(i % kBufferedSlots); });
  const std::function<void()> job = [&run] { run.help(); };
  helpers_->start(job);

  auto result = [&]() -> StorageResult<void> {
    std::vector<io::PageWriteRef> batch;
    batch.reserve(kCommitBatchPages);
    for (std::size_t b = 0; b < batch_count(pages.size()); ++b) {
      if (auto r = run.await_batch(b); !r) return r;
      const std::size_t first = b * kCommitBatchPages;
      const std::size_t n = std::min(kCommitBatchPages, pages.size() - first);
      batch.clear();
      for (std::size_t i = first; i < first + n; ++i) {
        batch.push_back({io::page_slot_offset(pages[i].id), slot(i % kBufferedSlots)});
      }
      if (auto r = write_one_batch(io, batch); !r) return r;
      run.written(b);
    }
    return {};
  }();
  run.stop();
  helpers_->wait();
  return result;
}

}  // namespace keldorn::txn
