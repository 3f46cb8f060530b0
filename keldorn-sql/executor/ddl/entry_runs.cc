/*
 * Writes sorted entries to scratch pages as a compressed byte stream and merges the streams back
 * into order. RunWriter cuts the stream wherever a page is full, so a record may straddle pages,
 * and RunReader joins it again. Both carry the previous key from record to record, which means a
 * run can be read only from its start. EntryRuns keeps the page list of each run, and its two
 * merges open one reader per run and pass the entries to a sink.
 */
#include "keldorn-sql/executor/ddl/entry_runs.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <queue>

#include "keldorn-base/leb128.h"
#include "keldorn-page/overflow.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-txn/write_txn_spill.h"

namespace keldorn::sql {
namespace {

SqlError storage_failure(StorageError error) {
  return SqlError::storage(std::move(error));
}

// A record is three unsigned LEB128 numbers (the bytes its key shares with the key
// before it, the length of the rest of the key, the value's length), the rest of the
// key, then the value. Keys of a sorted run share long prefixes (a posting's term and
// the high bytes of its row key), so a record is a fraction of the entry it holds.
constexpr std::size_t kMaxRecordHeader = 15;

// The bytes `a` and `b` share at their start, eight at a time: sorted keys share most of
// their bytes with the key before.
std::size_t shared_prefix(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t limit = std::min(a.size(), b.size());
  std::size_t shared = 0;
  // The word-wise loop relies on the byte at the lowest address being the least significant one.
  // On other machines the byte loop below does all the work.
  if constexpr (std::endian::native == std::endian::little) {
    for (; shared + 8 <= limit; shared += 8) {
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, a.data() + shared, 8);
      std::memcpy(&y, b.data() + shared, 8);
      // The lowest set bit of the XOR lies in the first byte that differs. If bytes 0 to 2 agree
      // and byte 3 does not, that bit is one of 24 to 31, and dividing by 8 gives 3 more shared
      // bytes.
      if (x != y) return shared + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
    }
  }
  while (shared < limit && a[shared] == b[shared]) ++shared;
  return shared;
}

// Encodes one run. Between calls page_ holds the bytes not yet written and is never full, and
// last_key_ is the key added last. Without a call to finish the bytes still in page_ are lost.
class RunWriter {
 public:
  RunWriter(txn::WriteTxn& txn, std::vector<std::uint32_t>& pages) : txn_(txn), pages_(pages) {
    page_.reserve(page::OVERFLOW_CAPACITY);
  }

  // After the key "apple", the key "apply" with a two-byte value is stored as the numbers 4, 1, 2,
  // then "y", then the value: six bytes in all. The first key of a run meets an empty last_key_,
  // shares nothing and is stored whole.
  SqlResult<void> add(std::span<const std::uint8_t> key, std::span<const std::uint8_t> value) {
    const std::size_t shared = shared_prefix(key, last_key_);
    const auto rest = key.subspan(shared);
    // Room for three numbers of at most five bytes each. Five bytes carry 35 bits, which is also
    // where the reader gives up on a number.
    std::uint8_t header[kMaxRecordHeader];
    std::size_t header_size = base::put_leb128(header, shared);
    header_size += base::put_leb128(header + header_size, rest.size());
    header_size += base::put_leb128(header + header_size, value.size());
    // The shared bytes are in place already.
    last_key_.resize(key.size());
    // The emptiness tests here and below keep memcpy from being given a null pointer, which is
    // undefined even for zero bytes.
    if (!rest.empty()) std::memcpy(last_key_.data() + shared, rest.data(), rest.size());
    // Most records fit in the page's room: written at once, without a piece at a time.
    const std::size_t at = page_.size();
    const std::size_t size = header_size + rest.size() + value.size();
    // Strictly less, so a record that would fill the page exactly goes through put, which flushes
    // a full page. With a capacity of 100 and 90 bytes used, a record of 9 is copied here and one
    // of 10 is not.
    if (size < page::OVERFLOW_CAPACITY - at) {
      page_.resize(at + size);
      std::uint8_t* out = page_.data() + at;
      std::memcpy(out, header, header_size);
      if (!rest.empty()) std::memcpy(out + header_size, rest.data(), rest.size());
      if (!value.empty()) std::memcpy(out + header_size + rest.size(), value.data(), value.size());
      return {};
    }
    if (auto r = put({header, header_size}); !r) return r;
    if (auto r = put(rest); !r) return r;
    return put(value);
  }

  // An empty page_ means that nothing was added or that the last record ended exactly at a page's
  // end. Neither writes a page, so a run without entries has no pages at all.
  SqlResult<void> finish() { return page_.empty() ? SqlResult<void>{} : flush(); }

 private:
  // Spreads the bytes over as many pages as they need. A page is flushed the moment it fills, so
  // there is room at the start of each turn and the loop always moves forward.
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
    // RunReader follows this list, so the order of the ids is the order of the stream.
    pages_.push_back(*id);
    page_.clear();
    return {};
  }

  txn::WriteTxn& txn_;
  std::vector<std::uint32_t>& pages_;
  std::vector<std::uint8_t> page_;
  std::vector<std::uint8_t> last_key_;
};

// Decodes one run. key_ must survive from one record to the next, because a record holds just the
// bytes that differ. The spans from key() and value() point into buffers that the following next()
// overwrites.
class RunReader {
 public:
  RunReader(txn::WriteTxn& txn, std::span<const std::uint32_t> pages) : txn_(txn), pages_(pages) {}

  // Reads the next record; false at the run's end.
  SqlResult<bool> next() {
    // Running out of pages is a proper end only here, between two records. Inside a record the
    // same thing is reported as a broken run.
    if (!more_bytes()) {
      auto loaded = load_next_page();
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      if (!*loaded) return false;
    }
    // An empty answer has left at_ where it was, so the piecewise path below reads the same record
    // again from its first byte.
    if (auto whole = next_in_page()) {
      if (!*whole) return std::unexpected(broken_run());
      return true;
    }
    auto shared = read_number();
    if (!shared) return std::unexpected(std::move(shared.error()));
    auto rest = read_number();
    if (!rest) return std::unexpected(std::move(rest.error()));
    auto value_size = read_number();
    if (!value_size) return std::unexpected(std::move(value_size.error()));
    // Without this test resize would fill the gap with zero bytes, and a damaged record would pass
    // for a key.
    if (*shared > key_.size()) return std::unexpected(broken_run());
    // resize keeps the leading bytes, and those are the prefix shared with the key before.
    key_.resize(*shared + *rest);
    value_.resize(*value_size);
    if (auto r = read(std::span(key_).subspan(*shared)); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (auto r = read(value_); !r) return std::unexpected(std::move(r.error()));
    return true;
  }

  std::span<const std::uint8_t> key() const { return key_; }
  std::span<const std::uint8_t> value() const { return value_; }

 private:
  bool more_bytes() const { return at_ < payload_.size(); }

  // Most records lie whole in the page: read straight from it, without the piecewise
  // reads that cross pages. None when the record may cross (then nothing is consumed),
  // false for a broken record.
  std::optional<bool> next_in_page() {
    // With 15 bytes left, three numbers of up to five bytes can be read without a bounds test per
    // byte. A shorter remainder takes the piecewise path, even if the record would have fitted.
    if (payload_.size() - at_ < kMaxRecordHeader) return std::nullopt;
    std::size_t p = at_;
    std::size_t numbers[3];
    for (std::size_t& out : numbers) {
      std::size_t n = 0;
      unsigned shift = 0;
      for (;; shift += 7) {
        if (shift >= 35) return false;
        const std::uint8_t byte = payload_[p++];
        // Seven bits per byte, lowest first: the bytes 0xAC 0x02 give 44 + (2 << 7) = 300. The
        // high bit says that another byte follows.
        n |= std::size_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) break;
      }
      out = n;
    }
    const auto [shared, rest, value_size] = numbers;
    // The position has been kept in the local p so far, so giving up here consumes nothing.
    if (rest + value_size > payload_.size() - p) return std::nullopt;
    if (shared > key_.size()) return false;
    key_.resize(shared + rest);
    if (rest != 0) std::memcpy(key_.data() + shared, payload_.data() + p, rest);
    value_.resize(value_size);
    if (value_size != 0) std::memcpy(value_.data(), payload_.data() + p + rest, value_size);
    at_ = p + rest + value_size;
    return true;
  }

  SqlResult<bool> load_next_page() {
    if (next_page_ == pages_.size()) return false;
    auto page = txn::read_scratch_page(txn_, pages_[next_page_++]);
    if (!page) return std::unexpected(storage_failure(std::move(page.error())));
    auto payload = page::overflow_payload(**page);
    if (!payload) return std::unexpected(storage_failure(std::move(payload.error())));
    // payload_ points into the page that page_ holds, so the two are replaced together. The handle
    // of the page before is let go here, which keeps a reader at one page.
    page_ = std::move(*page);
    payload_ = *payload;
    at_ = 0;
    return true;
  }

  static SqlError broken_run() {
    return storage_failure(StorageError::corrupt_overflow_chain("index build run ends early"));
  }

  // Fills `out` across as many pages as it takes. The caller has already been promised these bytes
  // by a record's header, so a missing page is an error.
  SqlResult<void> read(std::span<std::uint8_t> out) {
    while (!out.empty()) {
      if (!more_bytes()) {
        auto loaded = load_next_page();
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        if (!*loaded) return std::unexpected(broken_run());
      }
      const std::size_t n = std::min(out.size(), payload_.size() - at_);
      std::memcpy(out.data(), payload_.data() + at_, n);
      at_ += n;
      out = out.subspan(n);
    }
    return {};
  }

  // The counterpart of the loop in next_in_page for a number that may be split between pages: when
  // the page is used up, read loads the next one to fetch a single byte.
  SqlResult<std::size_t> read_number() {
    std::size_t n = 0;
    for (unsigned shift = 0; shift < 35; shift += 7) {
      std::uint8_t byte = 0;
      if (more_bytes()) {
        byte = payload_[at_++];
      } else if (auto r = read({&byte, 1}); !r) {
        return std::unexpected(std::move(r.error()));
      }
      n |= std::size_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return n;
    }
    return std::unexpected(broken_run());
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

// The writer enters each page in the list as soon as it is written, so the pages of a run that
// broke off halfway are released too.
EntryRuns::~EntryRuns() {
  for (const auto& run : runs_) txn::release_scratch_pages(txn_, run);
}

SqlResult<void> EntryRuns::add_run(std::size_t count, const EntryAt& entry,
                                   const buffer::CancelFlag* cancel) {
  // The run is listed before its first page is written, and the writer appends to that list
  // directly. A count of zero still adds a run, one without pages, so empty() then turns false.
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
    // priority_queue keeps its greatest element on top, so the test is turned round: true means
    // that the key of `a` is to be given out later than that of `b`.
    const auto ka = readers[a].key();
    const auto kb = readers[b].key();
    const std::size_t common = std::min(ka.size(), kb.size());
    // memcmp orders bytes as unsigned values. When the common part is equal the shorter key goes
    // first, "ab" before "abc".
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
    // The heap compares the readers' current keys, so a reader may advance only while its index is
    // off the heap. The sink runs before next(), which overwrites the spans it is given.
    heap.pop();
    if (auto r = sink(readers[top].key(), readers[top].value()); !r) return r;
    auto more = readers[top].next();
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) heap.push(top);
  }
  return {};
}

// With "|" as separator, run 0 holding a|1, a|2, b|1 and run 1 holding a|5, c|4, the sink gets
// a|1, a|2, a|5, b|1, c|4. The order within a head comes from the runs' order alone: if run 1 held
// a|0, it would still come after a|2.
SqlResult<void> EntryRuns::merge_by_head(std::uint8_t separator, const buffer::CancelFlag* cancel,
                                         const Sink& sink, std::size_t tail_count,
                                         const EntryAt& tail) {
  std::vector<RunReader> readers;
  readers.reserve(runs_.size());
  for (const auto& run : runs_) readers.emplace_back(txn_, run);
  // Source i < readers.size() is a stored run; the one after them, the tail.
  const std::size_t sources = readers.size() + (tail_count > 0 ? 1 : 0);
  std::vector<bool> live(sources);
  std::size_t tail_at = 0;
  // The tail's current entry is kept here because tail(i) may be asked for once, while its key is
  // looked at several times.
  std::pair<std::span<const std::uint8_t>, std::span<const std::uint8_t>> tail_entry;
  auto advance = [&](std::size_t i) -> SqlResult<void> {
    if (i < readers.size()) {
      auto more = readers[i].next();
      if (!more) return std::unexpected(std::move(more.error()));
      live[i] = *more;
      return {};
    }
    live[i] = tail_at < tail_count;
    if (live[i]) tail_entry = tail(tail_at++);
    return {};
  };
  auto key_of = [&](std::size_t i) {
    return i < readers.size() ? readers[i].key() : tail_entry.first;
  };
  auto value_of = [&](std::size_t i) {
    return i < readers.size() ? readers[i].value() : tail_entry.second;
  };
  for (std::size_t i = 0; i < sources; ++i) {
    if (auto r = advance(i); !r) return r;
  }
  auto head_of = [&](std::span<const std::uint8_t> key) -> SqlResult<std::size_t> {
    const auto* at =
        static_cast<const std::uint8_t*>(std::memchr(key.data(), separator, key.size()));
    if (at == nullptr) {
      return std::unexpected(
          SqlError::invalid_value("index build run key without its separator (internal error)"));
    }
    // The separator counts as part of the head. Without it the head of "a|1" would be "a", which
    // "ab|1" also starts with.
    return static_cast<std::size_t>(at - key.data()) + 1;
  };
  std::vector<std::uint8_t> head;
  CancellationPoll poll(cancel);
  while (true) {
    if (auto ok = not_cancelled(cancel); !ok) return ok;
    // The smallest head among the runs' current keys; a few runs, so a scan.
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < sources; ++i) {
      if (!live[i]) continue;
      const auto key = key_of(i);
      auto size = head_of(key);
      if (!size) return std::unexpected(std::move(size.error()));
      const auto candidate = key.first(*size);
      // A strict comparison, so among equal heads the earliest source stays chosen. The loop below
      // can therefore start at `first`: no source before it has a key with this head.
      if (!first || std::ranges::lexicographical_compare(candidate, head)) {
        first = i;
        // Copied, because the key it comes from is overwritten once its run advances.
        head.assign(candidate.begin(), candidate.end());
      }
    }
    if (!first) return {};
    for (std::size_t i = *first; i < sources; ++i) {
      while (live[i]) {
        const auto key = key_of(i);
        // The length is tested first so that memcmp does not read past a key shorter than the
        // head.
        if (key.size() < head.size() || std::memcmp(key.data(), head.data(), head.size()) != 0) {
          break;
        }
        // One head can cover a long stretch of entries, so waiting for the check at the top of the
        // outer loop could delay a cancellation.
        if (auto ok = poll.step(); !ok) return std::unexpected(std::move(ok.error()));
        if (auto r = sink(key, value_of(i)); !r) return r;
        if (auto r = advance(i); !r) return r;
      }
    }
  }
}

}  // namespace keldorn::sql
