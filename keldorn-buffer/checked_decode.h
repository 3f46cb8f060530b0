// Reading one page from the file so that it can be trusted from then on: read the slot,
// authenticate it as this page before decrypting a byte, decrypt it into a fresh body,
// then check the checksum, the page's own id, its type and, for branch and leaf pages,
// the whole node structure. Only a page that passes every check is handed out. The
// checksum is checked before the id, so a damaged body reports ChecksumMismatch rather
// than DatabaseCorrupted.
#pragma once

#include <cstdint>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/page_handle.h"
#include "keldorn-buffer/page_keys.h"
#include "keldorn-io/page_io.h"

namespace keldorn::buffer {

// Errors: the backend's read error; PageTampered (failed tag); ChecksumMismatch;
// DatabaseCorrupted (another page's id, or a broken node); InvalidPageType (a type other
// than 1..4). Does not touch any cache.
StorageResult<PageHandle> checked_decode_page(io::PageIo& io, std::uint32_t page_id,
                                              std::uint64_t offset, const PageKeys& keys);

}  // namespace keldorn::buffer
