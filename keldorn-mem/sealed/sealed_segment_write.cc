/*
 * Stores a region's cached index as an encrypted segment. The cached entry is encoded and sealed
 * in memory first, then a key slot is reserved for its wrapped key, the sealed bytes go into a
 * chunk tree, and the key rows that point to the slot are written last. The slot, the tree and the
 * key rows are written in separate steps, so a failure after the reservation is undone by hand.
 * The same segment id goes into the seal, the slot request and the key rows, and the loader checks
 * them against each other.
 */
#include "keldorn-mem/sealed/sealed_segment_write.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>

#include "keldorn-base/try.h"
#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-crypto/page_cipher.h"
#include "keldorn-crypto/random.h"
#include "keldorn-crypto/sealed_in_place.h"
#include "keldorn-crypto/secret_buffer.h"
#include "keldorn-mem/engine/atoms_table_identity.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/keys/pending_atom_slots.h"
#include "keldorn-mem/records/wipe.h"
#include "keldorn-mem/sealed/sealed_content_fingerprint.h"
#include "keldorn-mem/sealed/sealed_segment_format.h"
#include "keldorn-mem/sealed/sealed_segment_names.h"
#include "keldorn-mem/sealed/segment_key_records.h"
#include "keldorn-mem/sealed/segment_tree_state.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::mem {

namespace {

MemoryError storage(StorageError error) {
  return MemoryError::database(std::move(error));
}

// The sealed blob of the cached entry, or none when the table moved on since it was
// built.
struct SealedBlob {
  std::vector<std::uint8_t> bytes;
  crypto::WrappedKey wrapped_key{};
};

// Works in two passes over the cache lock: the first learns whether the entry has its own
// fingerprint, the second encodes it. The lock is not held during the row scan between them, so
// the entry is looked up again and may by then be a different one or gone.
MemoryResult<std::optional<SealedBlob>> seal_entry(Database& database, sql::Connection& conn,
                                                   const Region& region, std::int64_t segment_id,
                                                   CancelFlag flag) {
  // Takes no lock itself: call it, and use the pointer it gives, only while holding the cache
  // lock. The result is null when the state is empty or of another type.
  const auto cached = [&region] {
    return dynamic_cast<const SealedAnnEntry*>(region.sealed_cache->state.get());
  };
  // A rebuilt entry carries the fingerprint of the rows it read; any other is scanned.
  std::optional<vector::Fingerprint> scanned;
  bool known = false;
  {
    std::shared_lock read(region.sealed_cache->lock);
    known = cached() != nullptr && cached()->content.has_value();
  }
  if (!known) {
    ASSIGN_OR_RETURN(auto scan, sealed_ann_fingerprint(conn, database, region, nullptr, flag));
    scanned = scan.content;
  }
  ASSIGN_OR_RETURN(auto stamp, require_atoms_table(database, region.atoms_table));
  // The segment is encoded with room for the seal around it and sealed where it lies.
  std::vector<std::uint8_t> bytes;
  {
    std::shared_lock read(region.sealed_cache->lock);
    const SealedAnnEntry* entry = cached();
    // An entry built over another state of the atoms table is not stored. The stamp was read
    // before this lock was taken, after any scan.
    if (entry == nullptr || !(entry->table == stamp)) return std::nullopt;
    // The entry's own fingerprint wins over the scanned one. Neither exists when the first pass
    // saw a fingerprint, skipped the scan, and the entry was then replaced by one without it;
    // nothing is sealed in that case.
    const std::optional<vector::Fingerprint>& content = entry->content ? entry->content : scanned;
    if (!content) return std::nullopt;
    const vector::Fingerprint config =
        vector::config_fingerprint(vector::default_ann_config(lorix_metric(region.metric)));
    // The room before and after the text adds up to kSealOverhead, so the buffer already has the
    // sealed size and sealing does not need to move the text.
    bytes = encode_sealed_segment(*content, config, entry->kinds, entry->index,
                                  crypto::kSealedTextOffset,
                                  crypto::kSealOverhead - crypto::kSealedTextOffset);
  }
  // Each segment gets a fresh random key. The blob is sealed under keys derived from it, and the
  // key itself leaves this function only wrapped under the region's atom wrap key.
  crypto::SecretBuffer key = crypto::SecretBuffer::zeros(crypto::kKeySize);
  if (auto drawn = crypto::random_bytes(key.span()); !drawn) {
    // The buffer still holds the plaintext here, and no seal has run that would wipe it.
    wipe_bytes(bytes);
    return std::unexpected(
        MemoryError::text("segment key could not be drawn: " + drawn.error().message()));
  }
  const crypto::ContentKeys keys = crypto::derive_rck_keys(key.span());
  // A failed seal wipes the plaintext itself.
  if (auto sealed = crypto::seal_in_place(keys, static_cast<std::uint64_t>(segment_id), bytes);
      !sealed) {
    return std::unexpected(storage(std::move(sealed.error())));
  }
  auto wrapped = crypto::wrap_key(region.region_keys->atom_wrap_key.span(), key.span());
  if (!wrapped) return std::unexpected(storage(std::move(wrapped.error())));
  return SealedBlob{std::move(bytes), *wrapped};
}

MemoryResult<void> write_chunk_tree(Database& database, const std::string& tree,
                                    std::span<const std::uint8_t> blob) {
  // Rounds up, so one byte more than a full chunk needs two chunks. An empty blob gives zero and
  // is refused. The loader applies the same upper limit to the stored count.
  const std::size_t chunks = (blob.size() + kSegmentChunkBytes - 1) / kSegmentChunkBytes;
  if (chunks < 1 || chunks > kMaxSegmentChunks) {
    return std::unexpected(MemoryError::text(
        fmt::format("sealed ANN segment of {} bytes needs {} chunks", blob.size(), chunks)));
  }
  // The count row and all chunks go into one transaction, committed after the last chunk, so a
  // reader does not find a count without its chunks.
  auto txn = database.begin_write();
  if (!txn) return std::unexpected(storage(std::move(txn.error())));
  if (auto made = txn::create_table(*txn, tree); !made) {
    return std::unexpected(storage(std::move(made.error())));
  }
  const auto count = static_cast<std::uint32_t>(chunks);
  // The count is stored low byte first, as the loader decodes it, unlike the big-endian chunk
  // keys.
  const std::array<std::uint8_t, 4> count_bytes = {
      static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
      static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)};
  if (auto put = txn::table_insert(*txn, tree, segment_chunk_key(0), count_bytes, false); !put) {
    return std::unexpected(storage(std::move(put.error())));
  }
  for (std::uint32_t i = 1; i <= count; ++i) {
    // Chunk numbers start at 1 because key 0 holds the count. A blob of two full chunks and 10
    // bytes has its chunk 3 start at 2 * kSegmentChunkBytes, and the min cuts that piece to 10
    // bytes.
    const std::size_t at = std::size_t{i - 1} * kSegmentChunkBytes;
    const auto piece = blob.subspan(at, std::min(kSegmentChunkBytes, blob.size() - at));
    if (auto put = txn::table_insert(*txn, tree, segment_chunk_key(i), piece, false); !put) {
      return std::unexpected(storage(std::move(put.error())));
    }
  }
  if (auto committed = txn::commit(std::move(*txn)); !committed) {
    return std::unexpected(storage(std::move(committed.error())));
  }
  return {};
}

MemoryResult<void> write_key_rows(sql::Connection& conn, std::int64_t region_id,
                                  const ReservedAtomSlot& slot, std::int64_t segment_id) {
  const std::array<std::pair<std::string_view, std::int64_t>, 3> rows = {
      std::pair{kSegmentSlotField, static_cast<std::int64_t>(slot.slot)},
      std::pair{kSegmentGenerationField, static_cast<std::int64_t>(slot.generation)},
      std::pair{kSegmentIdField, segment_id}};
  // One transaction replaces the three values together. A slot paired with the generation of an
  // earlier segment would fail the loader's slot check.
  return run_in_transaction(conn, [&]() -> MemoryResult<void> {
    for (const auto& [field, value] : rows) {
      const std::array<sql::Value, 2> params = {sql::Value::text(annseg_meta_key(region_id, field)),
                                                sql::Value::integer(value)};
      auto put = conn.execute(
          "INSERT INTO memory_meta (key, value) VALUES ($1, $2) ON CONFLICT (key) DO UPDATE SET "
          "value = excluded.value",
          params);
      if (!put) return std::unexpected(from_sql_error(std::move(put.error())));
    }
    return {};
  });
}

}  // namespace

// Returns false, with no error, when there was no cached entry fit to store; the drop of the
// earlier segment has been done by then.
MemoryResult<bool> persist_sealed_segment(DatabaseHandle& session, sql::Connection& conn,
                                          const Region& region, CancelFlag flag) {
  Database& database = session.database();
  TRY(drop_sealed_ann_segment(session, conn, region.region_id, region.atoms_table));
  const std::int64_t segment_id = kSegmentOwnerId;
  ASSIGN_OR_RETURN(auto blob, seal_entry(database, conn, region, segment_id, flag));
  if (!blob) return false;
  const AtomSlotRequest request{static_cast<std::uint64_t>(segment_id), blob->wrapped_key};
  blob->wrapped_key.fill(0);
  auto reserved = reserve_atom_slots(database, {&request, 1});
  if (!reserved) return std::unexpected(storage(std::move(reserved.error())));
  const ReservedAtomSlot slot = reserved->front();
  const std::string tree = sealed_segment_tree_name(region.region_id, region.atoms_table);
  auto written = write_chunk_tree(database, tree, blob->bytes);
  // The key rows wait for the tree's commit because a load starts from them: until they exist, the
  // loader reports the segment as absent instead of looking for chunks.
  if (written) written = write_key_rows(conn, region.region_id, slot, segment_id);
  if (!written) {
    // Undoes both steps whichever write failed: the slot is tombstoned by its id and reserved
    // generation, and the tree is dropped. Their results are ignored so that the caller gets the
    // error of the write itself.
    const TombstoneRequest undo{.atom_id = static_cast<std::uint64_t>(segment_id),
                                .slot = slot.slot,
                                .generation = slot.generation};
    (void)database.tombstone_batch(session, {&undo, 1});
    (void)drop_segment_tree(database, tree);
    return std::unexpected(std::move(written.error()));
  }
  return true;
}

}  // namespace keldorn::mem
