/*
 * Turns one stored slot into a decoded page body, leaving at the first step that fails. The slot
 * stays on the stack and the body is handed over only by the final return, so a failed step drops
 * both and the caller sees just the error.
 */
#include "keldorn-buffer/checked_decode.h"

#include <memory>

#include "keldorn-page/node_check.h"
#include "keldorn-page/page.h"

namespace keldorn::buffer {

StorageResult<PageHandle> checked_decode_page(io::PageIo& io, std::uint32_t page_id,
                                              std::uint64_t offset, const PageKeys& keys) {
  // Not zeroed first: a successful read fills every byte, a failed one discards it.
  io::PageSlot slot;
  if (auto read = io.read_page(offset, slot); !read) return std::unexpected(read.error());

  // Not zeroed either: decryption writes every byte, and a failure discards the body.
  auto body = std::make_shared<page::PageBody>(page::PageBody::ForOverwrite{});
  if (auto dec = crypto::decrypt_page(keys.data_key, keys.mac_state, page_id, slot, body->bytes);
      !dec) {
    return std::unexpected(dec.error());
  }
  if (page::page_checksum(*body) != page::checksum(*body)) {
    return std::unexpected(StorageError::checksum_mismatch(page_id));
  }
  if (page::page_id(*body) != page_id) {
    return std::unexpected(StorageError::database_corrupted());
  }
  switch (const std::uint16_t type = page::page_type(*body); type) {
    case static_cast<std::uint16_t>(page::PageType::Branch):
    case static_cast<std::uint16_t>(page::PageType::Leaf):
      if (!page::validate_node(*body)) return std::unexpected(StorageError::database_corrupted());
      break;
    // These two kinds have no cells to walk, so no structure check follows here; a reader of their
    // contents has only the tag, checksum and id behind it and must check lengths or links itself.
    case static_cast<std::uint16_t>(page::PageType::Overflow):
    case 4:
      break;
    default:
      return std::unexpected(StorageError::invalid_page_type(type, page_id));
  }
  return PageHandle(std::move(body));
}

}  // namespace keldorn::buffer
