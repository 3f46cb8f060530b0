/*
 * Reads one overflow value whole by following its chain of pages from the head. With an overlay
 * the shared chain reader does the walk through a SnapshotSource; otherwise the pages are read
 * from storage into one reused buffer, and each is decrypted and checked before its payload is
 * hashed and appended. The digest kept in the head page is compared only after the chain has
 * ended, so a caller gets either the complete value or an error.
 */
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "keldorn-buffer/overflow_chain.h"
#include "keldorn-crypto/page_cipher.h"
#include "keldorn-page/overflow.h"
#include "keldorn-txn/read_txn.h"

namespace keldorn::txn {
namespace {

std::unexpected<StorageError> corrupt(std::string text) {
  return std::unexpected(StorageError::corrupt_overflow_chain(std::move(text)));
}

}  // namespace

StorageResult<std::vector<std::uint8_t>> ReadTxn::read_overflow_value(std::uint32_t first_page,
                                                                      std::uint32_t length) {
  if (overlay_) {
    SnapshotSource source(*this);
    ReadBudget* budget = read_budget_.get();
    buffer::ReadCharge charge;
    // Without a budget `charge` stays empty.
    if (budget != nullptr) {
      charge = [budget](std::uint64_t n) { return charge_read_budget(budget, n); };
    }
    return buffer::read_overflow_chain(source, first_page, length, cancel_.get(), charge);
  }
  if (buffer::is_cancelled(cancel_.get())) return std::unexpected(StorageError::interrupted());
  if (length > page::MAX_VALUE_SIZE) {
    return corrupt(
        fmt::format("declared length {} exceeds maximum {}", length, page::MAX_VALUE_SIZE));
  }
  // The declared length is checked and charged before the buffer is reserved, so an oversized or
  // unaffordable value fails without allocating for it.
  if (auto charged = charge_read_budget(read_budget_, length); !charged) {
    return std::unexpected(charged.error());
  }
  std::vector<std::uint8_t> out;
  out.reserve(length);
  if (commit_->merkle_state == MerkleState::Invalid) {
    return std::unexpected(StorageError::database_corrupted());
  }
  // Page 0 also ends a chain: with length 0 the loop would break at once and pass the size test as
  // if a chain had been read.
  if (first_page == 0) return corrupt("overflow reference has an invalid first page or length");

  auto hasher = buffer::overflow_digest_hasher(length);
  std::unordered_set<std::uint32_t> seen;
  const std::uint64_t limit = buffer::overflow_page_limit(length);
  std::uint64_t pages_read = 0;
  std::array<std::uint8_t, page::MERKLE_DIGEST_SIZE> stored{};
  io::PageSlot slot{};
  page::PageBody body;
  std::uint32_t p = first_page;
  for (;;) {
    if (buffer::is_cancelled(cancel_.get())) return std::unexpected(StorageError::interrupted());
    // The chain must store exactly `length` bytes: pages of 6 and 3 bytes for a declared 10 end
    // here with 9, an error.
    if (p == 0) {
      if (out.size() != length) {
        return corrupt(fmt::format("overflow chain beginning at {} stores {} bytes, expected {}",
                                   first_page, out.size(), length));
      }
      break;
    }
    if (!seen.insert(p).second) {
      return corrupt(fmt::format("overflow chain beginning at {} contains a cycle", first_page));
    }
    if (p >= commit_->high_water) return std::unexpected(StorageError::page_out_of_bounds(p));
    // Read past the cache: a large value must not push tree pages out of it.
    if (auto read = manager_.storage->read_page(io::page_slot_offset(p), slot); !read) {
      return std::unexpected(read.error());
    }
    if (auto opened =
            crypto::decrypt_page(manager_.data_key.span(), manager_.mac_state, p, slot, body.bytes);
        !opened) {
      return std::unexpected(opened.error());
    }
    if (page::page_checksum(body) != page::checksum(body)) {
      return std::unexpected(StorageError::checksum_mismatch(p));
    }
    // A page stamped by a later transaction than the commit does not belong to this snapshot.
    if (page::page_id(body) != p || page::txn_id(body) > commit_->txn_id) {
      return std::unexpected(StorageError::database_corrupted());
    }
    const auto type = page::page_type(body);
    if (type != static_cast<std::uint16_t>(page::PageType::Overflow)) {
      return std::unexpected(StorageError::invalid_page_type(type, p));
    }
    // Bounds the payload span made below, which would otherwise run past the page.
    const std::uint32_t declared = page::overflow_payload_length(body);
    if (declared > page::OVERFLOW_CAPACITY) {
      return corrupt(fmt::format("overflow page {} declares {} bytes", p, declared));
    }
    // Pages that declare 0 bytes never make `out` grow, so the count is what stops a long chain of
    // distinct ones.
    if (++pages_read > limit) {
      return corrupt(fmt::format("overflow chain beginning at {} has too many pages", first_page));
    }
    // Copied out now because the next page overwrites `body`.
    if (pages_read == 1) {
      const auto digest = page::merkle_digest(body);
      std::copy(digest.begin(), digest.end(), stored.begin());
    }
    const auto payload =
        std::span<const std::uint8_t>(body.data() + page::OVERFLOW_PAYLOAD_OFFSET, declared);
    hasher.update(payload);
    out.insert(out.end(), payload.begin(), payload.end());
    p = page::right_child(body);
  }

  // An all-zero digest means none was stored: an error when the commit's Merkle state is On,
  // otherwise the value is returned on the strength of the page checks and its length.
  const bool zero = std::all_of(stored.begin(), stored.end(), [](auto b) { return b == 0; });
  if (zero) {
    if (commit_->merkle_state == MerkleState::On) {
      return corrupt(
          fmt::format("overflow head {} is missing its logical payload digest", first_page));
    }
    return out;
  }
  std::array<std::uint8_t, page::MERKLE_DIGEST_SIZE> computed{};
  hasher.finalize(computed);
  if (computed != stored) {
    return corrupt(
        fmt::format("overflow head {} payload digest does not match its contents", first_page));
  }
  return out;
}

}  // namespace keldorn::txn
