/*
 * Works out where a transfer or page batch ends before anything is written, refusing ends past
 * kMaxFileEnd, and builds the two errors that the backends report.
 */
#include "keldorn-io/page_io.h"

#include <algorithm>

namespace keldorn::io {

StorageError range_error() {
  return StorageError::io("I/O range exceeds the addressable byte range",
                          platform::OsErrorKind::InvalidInput);
}

StorageError read_past_end_error() {
  return StorageError::io("read past end of mapping");
}

StorageResult<std::uint64_t> checked_range_end(std::uint64_t offset, std::uint64_t length) {
  // Comparing the length with the room left cannot overflow: at kMaxFileEnd - 5 the room is 5, so
  // length 6 is refused.
  if (offset > kMaxFileEnd || length > kMaxFileEnd - offset) {
    return std::unexpected(range_error());
  }
  return offset + length;
}

namespace {

template <typename Item>
StorageResult<std::uint64_t> largest_end(std::span<const Item> items) {
  std::uint64_t end = 0;
  for (const Item& item : items) {
    // Tested before the addition, so the sum below cannot wrap.
    if (item.offset > kMaxFileEnd - kPageSlotSize) return std::unexpected(range_error());
    end = std::max(end, item.offset + kPageSlotSize);
  }
  return end;
}

}  // namespace

StorageResult<std::uint64_t> batch_end(std::span<const OwnedPageWrite> items) {
  return largest_end(items);
}

StorageResult<std::uint64_t> batch_end(std::span<const PageWriteRef> items) {
  return largest_end(items);
}

}  // namespace keldorn::io
