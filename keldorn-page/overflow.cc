/*
 * Builds overflow pages and reads them back, and packs the 8-byte reference by which a leaf cell
 * points at one. A page starts as a zeroed body from new_page and then gets its link, length,
 * payload and checksum. Readers take the stored length as found and bound it before handing out a
 * view.
 */
#include "keldorn-page/overflow.h"

#include <cstring>

#include "keldorn-base/bytes.h"

namespace keldorn::page {

StorageResult<PageBody> new_overflow_page(std::uint32_t id, std::uint64_t txn, std::uint32_t next,
                                          std::span<const std::uint8_t> payload) {
  if (payload.size() > OVERFLOW_CAPACITY) {
    return std::unexpected(StorageError::value_too_large(payload.size(), OVERFLOW_CAPACITY));
  }
  PageBody body = new_page(id, static_cast<std::uint16_t>(PageType::Overflow), txn);
  set_right_child(body, next);
  base::store_le(body.data() + OVERFLOW_LENGTH_OFFSET, static_cast<std::uint32_t>(payload.size()));
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!payload.empty()) {
    std::memcpy(body.data() + OVERFLOW_PAYLOAD_OFFSET, payload.data(), payload.size());
  }
  // new_page stored a checksum of the still empty page, so it has to be computed again after the
  // last write.
  update_checksum(body);
  return body;
}

std::uint32_t overflow_payload_length(const PageBody& body) {
  return base::load_le<std::uint32_t>(body.data() + OVERFLOW_LENGTH_OFFSET);
}

StorageResult<std::span<const std::uint8_t>> overflow_payload(const PageBody& body) {
  const std::uint32_t length = overflow_payload_length(body);
  // A larger length would make the view run past the body, as 68 + 8092 is exactly 8160.
  if (length > OVERFLOW_CAPACITY) {
    return std::unexpected(StorageError::corrupt_overflow_chain(fmt::format(
        "page {} declares {} data bytes (capacity {})", page_id(body), length, OVERFLOW_CAPACITY)));
  }
  return std::span<const std::uint8_t>(body.data() + OVERFLOW_PAYLOAD_OFFSET, length);
}

std::array<std::uint8_t, OVERFLOW_REF_SIZE> OverflowRef::encode() const {
  std::array<std::uint8_t, OVERFLOW_REF_SIZE> out;
  base::store_le(out.data(), first_page);
  base::store_le(out.data() + 4, length);
  return out;
}

StorageResult<OverflowRef> decode_overflow_ref(std::span<const std::uint8_t> value) {
  if (value.size() < OVERFLOW_REF_SIZE) {
    return std::unexpected(StorageError::database_corrupted());
  }
  return OverflowRef{base::load_le<std::uint32_t>(value.data()),
                     base::load_le<std::uint32_t>(value.data() + 4)};
}

}  // namespace keldorn::page
