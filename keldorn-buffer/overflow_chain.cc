/*
 * Splits a long value into a linked chain of overflow pages staged in the write transaction's page
 * map, and joins such a chain back into bytes. The writer takes all its page ids first, then fills
 * the pages in order while feeding the same bytes to the digest, and stores the digest on the head
 * last. The reader walks the links through a PageSource, one page at a time, until a link of 0.
 * Both use overflow_page_limit: the writer's page count is the reader's bound.
 */
#include "keldorn-buffer/overflow_chain.h"

#include <fmt/format.h>

#include <cstring>

#include "keldorn-base/bytes.h"
#include "keldorn-buffer/btree_cow.h"

namespace keldorn::buffer {
namespace {

using page::OVERFLOW_CAPACITY;

std::unexpected<StorageError> corrupt(std::string text) {
  return std::unexpected(StorageError::corrupt_overflow_chain(std::move(text)));
}

}  // namespace

std::uint64_t overflow_page_limit(std::uint64_t length) {
  // Rounds up: OVERFLOW_CAPACITY bytes take 1 page, one byte more takes 2. The formula alone gives
  // 0 for an empty value, and the reader would then refuse a chain of one empty page.
  return length == 0 ? 1 : (length + OVERFLOW_CAPACITY - 1) / OVERFLOW_CAPACITY;
}

crypto::Blake3Hasher overflow_digest_hasher(std::uint32_t total_length) {
  auto hasher = crypto::Blake3Hasher::derive_key(OVERFLOW_DIGEST_CONTEXT);
  std::uint8_t length[4];
  base::store_le(length, total_length);
  hasher.update(length);
  return hasher;
}

// Nothing is undone on failure: ids already taken and pages already staged stay in the context.
StorageResult<StagedValue> write_overflow_chain(TreeContext& ctx,
                                                std::span<const std::uint8_t> value,
                                                bool& allocated) {
  allocated = false;
  if (value.size() <= INLINE_VALUE_LIMIT) {
    StagedValue staged;
    // Borrows the caller's bytes, so `value` must outlive the staged result.
    staged.inline_value = value;
    return staged;
  }
  if (value.size() > page::MAX_VALUE_SIZE) {
    return std::unexpected(StorageError::value_too_large(value.size(), page::MAX_VALUE_SIZE));
  }
  const auto n = static_cast<std::uint32_t>(value.size());
  auto hasher = overflow_digest_hasher(n);
  const std::uint64_t count = overflow_page_limit(n);

  std::vector<std::uint32_t> ids;
  ids.reserve(count);
  // Ids come before any page is built because page k stores ids[k + 1] as its link.
  for (std::uint64_t k = 0; k < count; ++k) {
    if (ctx.cancelled()) return std::unexpected(StorageError::interrupted());
    auto id = ctx.allocate_overflow_page();
    if (!id) return std::unexpected(id.error());
    allocated = true;
    ids.push_back(*id);
  }
  if (ctx.cancelled()) return std::unexpected(StorageError::interrupted());

  PageMap& pages = ctx.pages();
  const std::uint64_t stamp = ctx.page_stamp();
  for (std::uint64_t k = 0; k < count; ++k) {
    if (ctx.cancelled()) return std::unexpected(StorageError::interrupted());
    const std::size_t begin = k * OVERFLOW_CAPACITY;
    // For OVERFLOW_CAPACITY + 5 bytes, page 0 takes a full load and links to ids[1]; page 1 takes
    // 5 bytes and links to 0.
    const std::size_t len = std::min<std::size_t>(OVERFLOW_CAPACITY, n - begin);
    const auto payload = value.subspan(begin, len);
    const std::uint32_t next = k + 1 < count ? ids[k + 1] : 0;
    // Built in its final place: a 1 GiB value is 132692 pages, and every copy counts.
    auto body = std::make_shared<page::PageBody>(
        page::new_page(ids[k], static_cast<std::uint16_t>(page::PageType::Overflow), stamp));
    base::store_le(body->data() + page::OVERFLOW_LENGTH_OFFSET, static_cast<std::uint32_t>(len));
    std::memcpy(body->data() + page::OVERFLOW_PAYLOAD_OFFSET, payload.data(), len);
    page::set_right_child(*body, next);
    // Must follow the writes of length, payload and link, or the checksum would not match them.
    page::update_checksum(*body);
    // BLAKE3 is incremental, so page-sized pieces give the same digest as the whole value,
    // provided they are fed in order.
    hasher.update(payload);
    pages.insert_or_assign(ids[k], std::move(body));
  }
  if (ctx.cancelled()) return std::unexpected(StorageError::interrupted());

  std::array<std::uint8_t, page::MERKLE_DIGEST_SIZE> digest{};
  hasher.finalize(digest);
  // The digest is known only after the last payload, when the head is already in the map, so the
  // head is fetched again.
  auto head = mutable_page(pages, ids[0]);
  if (!head) return std::unexpected(tree_invariant_error("new overflow head is staged"));
  // The head's checksum no longer covers the digest; the commit recomputes it.
  page::set_merkle_digest(**head, digest);
  StagedValue staged;
  staged.chained = true;
  staged.reference = page::OverflowRef{ids[0], n}.encode();
  return staged;
}

StorageResult<std::vector<std::uint8_t>> read_overflow_chain(PageSource& source,
                                                             std::uint32_t first_page,
                                                             std::uint32_t length,
                                                             const CancelFlag* cancel,
                                                             const ReadCharge& charge) {
  // Checked before the reserve below, so a damaged length cannot ask for a huge buffer.
  if (length > page::MAX_VALUE_SIZE) {
    return corrupt(
        fmt::format("declared length {} exceeds maximum {}", length, page::MAX_VALUE_SIZE));
  }
  if (is_cancelled(cancel)) return std::unexpected(StorageError::interrupted());
  if (charge) {
    if (auto charged = charge(length); !charged) return std::unexpected(charged.error());
  }
  std::vector<std::uint8_t> out;
  out.reserve(length);
  const std::uint64_t limit = overflow_page_limit(length);
  std::uint32_t p = first_page;
  std::uint64_t pages_read = 0;
  for (;;) {
    if (is_cancelled(cancel)) return std::unexpected(StorageError::interrupted());
    // With `first_page` 0 and length 0 this returns an empty value without loading a page.
    if (p == 0) {
      if (out.size() == length) return out;
      return corrupt(
          fmt::format("chain length mismatch (expected {} bytes, got {})", length, out.size()));
    }
    // Also ends a loop of pages that declare 0 bytes, which the length check below would never
    // catch.
    if (++pages_read > limit) {
      return corrupt(fmt::format("chain has more than {} pages for {} bytes", limit, length));
    }
    if (auto loaded = source.load(p); !loaded) return std::unexpected(loaded.error());
    const page::PageBody* body = source.lookup(p);
    if (body == nullptr) return std::unexpected(StorageError::page_out_of_bounds(p));
    const auto type = page::page_type(*body);
    if (type != static_cast<std::uint16_t>(page::PageType::Overflow)) {
      return std::unexpected(StorageError::invalid_page_type(type, p));
    }
    const std::uint32_t declared = page::overflow_payload_length(*body);
    if (declared > OVERFLOW_CAPACITY) {
      return corrupt(fmt::format("page {} declares {} data bytes (capacity {})", p, declared,
                                 OVERFLOW_CAPACITY));
    }
    // `out` never grows past `length`, so the subtraction cannot wrap. With length 100 and 60
    // bytes read, a page of 40 passes and one of 41 fails.
    if (length - out.size() < declared) {
      return corrupt(fmt::format("page {} exceeds declared total length {}", p, length));
    }
    const std::uint8_t* payload = body->data() + page::OVERFLOW_PAYLOAD_OFFSET;
    out.insert(out.end(), payload, payload + declared);
    p = page::right_child(*body);
  }
}

}  // namespace keldorn::buffer
