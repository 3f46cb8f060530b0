#include "keldorn-sql/executor/ddl/entry_runs.h"

#include <algorithm>
#include <cstring>
#include <queue>

#include "keldorn-base/bytes.h"
#include "keldorn-page/overflow.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-txn/write_txn_spill.h"

namespace keldorn::sql {
namespace {

SqlError storage_failure(StorageError error) {
  return SqlError::storage(std::move(error));
}

// Record header: u32 key length, u32 value length, little-endian.
constexpr std::size_t kRecordHeader = 8;

class RunWriter {
 public:
  RunWriter(txn::WriteTxn& txn, std::vector<std::uint32_t>& pages) : txn_(txn), pages_(pages) {
    page_.reserve(page::OVERFLOW_CAPACITY);
  }

  SqlResult<void> add(std::span<const std::uint8_t> key, std::span<const std::uint8_t> value) {
    std::uint8_t header[kRecordHeader];
    base::store_le(header, static_cast<std::uint32_t>(key.size()));
    base::store_le(header + 4, static_cast<std::uint32_t>(value.size()));
    // Most records fit in the page's room: written at once, without a piece at a time.
    const std::size_t at = page_.size();
    const std::size_t size = kRecordHeader + key.size() + value.size();
    if (size < page::OVERFLOW_CAPACITY - at) {
      page_.resize(at + size);
      std::uint8_t* out = page_.data() + at;
      std::memcpy(out, header, kRecordHeader);
      if (!key.empty()) std::memcpy(out + kRecordHeader, key.data(), key.size());
      if (!value.empty()) std::memcpy(out + kRecordHeader + key.size(), value.data(), value.size());
      return {};
    }
    if (auto r = put(header); !r) return r;
    if (auto r = put(key); !r) return r;
    return put(value);
  }

  SqlResult<void> finish() { return page_.empty() ? SqlResult<void>{} : flush(); }

 private:
  SqlResult<void> put(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const std::size_t room = page::OVERFLOW_CAPACITY - page_.size();
      const std::size_t n = std::min(room, bytes.size());
      page_.insert(page_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      bytes = bytes.subspan(n);
      if (page_.size() == page::OVERFLOW_CAPACITY) {
        if (auto r = flush(); !r) return r;
      }
    }
    return {};
  }

  SqlResult<void> flush() {
    auto id = txn::write_scratch_page(txn_, page_);
    if (!id) return std::unexpected(storage_failure(std::move(id.error())));
    pages_.push_back(*id);
    page_.clear();
    return {};
  }

  txn::WriteTxn& txn_;
  std::vector<std::uint32_t>& pages_;
  std::vector<std::uint8_t> page_;
};

class RunReader {
 public:
  RunReader(txn::WriteTxn& txn, std::span<const std::uint32_t> pages) : txn_(txn), pages_(pages) {}

  // Reads the next record; false at the run's end.
  SqlResult<bool> next() {
    if (!more_bytes()) {
      auto loaded = load_next_page();
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      if (!*loaded) return false;
    }
    std::uint8_t header[kRecordHeader];
    if (auto r = read(header); !r) return std::unexpected(std::move(r.error()));
    key_.resize(base::load_le<std::uint32_t>(header));
    value_.resize(base::load_le<std::uint32_t>(header + 4));
    if (auto r = read(key_); !r) return std::unexpected(std::move(r.error()));
    if (auto r = read(value_); !r) return std::unexpected(std::move(r.error()));
    return true;
  }

  std::span<const std::uint8_t> key() const { return key_; }
  std::span<const std::uint8_t> value() const { return value_; }

 private:
  bool more_bytes() const { return at_ < payload_.size(); }

  SqlResult<bool> load_next_page() {
    if (next_page_ == pages_.size()) return false;
    auto page = txn::read_scratch_page(txn_, pages_[next_page_++]);
    if (!page) return std::unexpected(storage_failure(std::move(page.error())));
    auto payload = page::overflow_payload(**page);
    if (!payload) return std::unexpected(storage_failure(std::move(payload.error())));
    page_ = std::move(*page);
    payload_ = *payload;
    at_ = 0;
    return true;
  }

  SqlResult<void> read(std::span<std::uint8_t> out) {
    while (!out.empty()) {
      if (!more_bytes()) {
        auto loaded = load_next_page();
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        if (!*loaded) {
          return std::unexpected(
              storage_failure(StorageError::corrupt_overflow_chain("index build run ends early")));
        }
      }
      const std::size_t n = std::min(out.size(), payload_.size() - at_);
      std::memcpy(out.data(), payload_.data() + at_, n);
      at_ += n;
      out = out.subspan(n);
    }
    return {};
  }

  txn::WriteTxn& txn_;
  std::span<const std::uint32_t> pages_;
  std::size_t next_page_ = 0;
  buffer::PageHandle page_;
  std::span<const std::uint8_t> payload_;
  std::size_t at_ = 0;
  std::vector<std::uint8_t> key_;
  std::vector<std::uint8_t> value_;
};

SqlResult<void> not_cancelled(const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return {};
}

}  // namespace

EntryRuns::~EntryRuns() {
  for (const auto& run : runs_) txn::release_scratch_pages(txn_, run);
}

SqlResult<void> EntryRuns::add_run(std::size_t count, const EntryAt& entry,
                                   const buffer::CancelFlag* cancel) {
  runs_.emplace_back();
  RunWriter writer(txn_, runs_.back());
  for (std::size_t i = 0; i < count; ++i) {
    if (auto ok = not_cancelled(cancel); !ok) return ok;
    const auto [key, value] = entry(i);
    if (auto r = writer.add(key, value); !r) return r;
  }
  return writer.finish();
}

SqlResult<void> EntryRuns::merge(const buffer::CancelFlag* cancel, const Sink& sink) {
  std::vector<RunReader> readers;
  readers.reserve(runs_.size());
  for (const auto& run : runs_) readers.emplace_back(txn_, run);
  // The run whose current key is smallest on top; equal keys go in run order.
  auto after = [&](std::size_t a, std::size_t b) {
    const auto ka = readers[a].key();
    const auto kb = readers[b].key();
    const std::size_t common = std::min(ka.size(), kb.size());
    const int order = common == 0 ? 0 : std::memcmp(ka.data(), kb.data(), common);
    if (order != 0) return order > 0;
    if (ka.size() != kb.size()) return ka.size() > kb.size();
    return a > b;
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(after)> heap(after);
  for (std::size_t i = 0; i < readers.size(); ++i) {
    auto more = readers[i].next();
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) heap.push(i);
  }
  while (!heap.empty()) {
    if (auto ok = not_cancelled(cancel); !ok) return ok;
    const std::size_t top = heap.top();
    heap.pop();
    if (auto r = sink(readers[top].key(), readers[top].value()); !r) return r;
    auto more = readers[top].next();
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) heap.push(top);
  }
  return {};
}

}  // namespace keldorn::sql
