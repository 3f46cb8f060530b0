/*
 * Replaces the payload inside an atom's encrypted blob and carries its text and embedding over
 * unchanged. The work has two phases. Before the transaction the row is read, its key is looked up
 * and reseal builds the new blob or finds nothing to change. Inside the transaction the row is
 * selected again, its key binding is compared with the first one, and the blob is stored.
 */
#include "keldorn-mem/sealed/sealed_payload_update.h"

#include <fmt/format.h>

#include <cstring>

#include "keldorn-base/try.h"
#include "keldorn-base/utf8.h"
#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-crypto/page_cipher.h"
#include "keldorn-mem/engine/erasure_hooks.h"
#include "keldorn-mem/engine/mutable_atom_row.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/wipe.h"
#include "keldorn-mem/sealed/sealed_atoms.h"
#include "keldorn-mem/sealed/segment_key_records.h"

namespace keldorn::mem {

namespace {

// The new sealed value of an atom whose payload differs from `payload`; none when it
// is equal. Every opened byte and key is wiped before it goes.
MemoryResult<std::optional<std::vector<std::uint8_t>>> reseal(
    const Region& region, std::int64_t atom_id, std::span<const std::uint8_t, 40> wrapped_key,
    std::span<const std::uint8_t> sealed, const sql::JsonTree& payload,
    const std::string& payload_text) {
  auto atom_key = crypto::unwrap_content_key(region.region_keys->atom_wrap_key.span(), wrapped_key);
  if (!atom_key) return std::unexpected(MemoryError::database(std::move(atom_key.error())));
  crypto::ContentKeys keys = crypto::derive_rck_keys(atom_key->span());
  atom_key->clear();
  // The atom id is the context for both the opening and the sealing here. The readers of sealed
  // atoms also pass the id when they open a blob, so it must stay the same on all sides.
  const auto context = static_cast<std::uint64_t>(atom_id);
  auto opened = crypto::open_sealed(keys, context, sealed);
  if (!opened) return std::unexpected(MemoryError::database(std::move(opened.error())));
  ASSIGN_OR_RETURN(auto parts, parse_sealed_atom_blob(opened->span()));
  // Both views look at the decrypted parts without copying them, so they are good only while those
  // live; the text is used again when the new blob is encoded.
  std::string_view text(reinterpret_cast<const char*>(parts.text.data()), parts.text.size());
  std::string_view stored(reinterpret_cast<const char*>(parts.payload.data()),
                          parts.payload.size());
  if (!base::is_valid_utf8(text))
    return std::unexpected(MemoryError::text("sealed text is not valid UTF-8"));
  if (!base::is_valid_utf8(stored)) {
    return std::unexpected(MemoryError::text("sealed payload is not valid UTF-8"));
  }
  auto stored_json = read_engine_json(stored);
  if (!stored_json) {
    return std::unexpected(MemoryError::text(
        fmt::format("atom {} payload is invalid JSON: {}", atom_id, stored_json.error())));
  }
  // Parsed trees are compared, not texts, so a stored {"a": 1} equals a new {"a":1} and causes no
  // write.
  const bool equal = *stored_json == payload;
  wipe_json(*stored_json);
  if (equal) return std::nullopt;
  std::vector<float> embedding(parts.dim);
  // The vector is copied byte for byte, so it keeps its exact bits; memcpy also avoids reading
  // floats from an address that may not be aligned for them.
  std::memcpy(embedding.data(), parts.embedding.data(), parts.embedding.size());
  std::vector<std::uint8_t> blob = encode_atom_blob(embedding, text, payload_text);
  auto resealed = crypto::seal(keys, context, blob);
  wipe_bytes(blob);
  std::fill(embedding.begin(), embedding.end(), 0.0f);
  if (!resealed) return std::unexpected(MemoryError::database(std::move(resealed.error())));
  return std::optional<std::vector<std::uint8_t>>(std::move(*resealed));
}

}  // namespace

MemoryResult<bool> update_sealed_payload(MemoryEngine& engine, DatabaseHandle& session,
                                         sql::Connection& conn, const Region& region,
                                         std::string_view name, std::int64_t atom_id,
                                         const sql::JsonTree& payload, std::int64_t now,
                                         CancelFlag flag) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  const std::string payload_text = compact_json(payload);
  ASSIGN_OR_RETURN(auto rows,
                   select_mutable_atom(conn, region, "sealed, key_slot, key_gen", atom_id, now));
  const auto not_mutable = [&] {
    return std::unexpected(MemoryError::atom_not_mutable(atom_id, std::string(name)));
  };
  if (rows.rows.empty()) return not_mutable();
  const sql::Row& row = rows.rows.front();
  // The binding is kept for the comparison inside the transaction, while the wrapped key is what
  // reseal needs now. A binding that no longer holds gives no key and is answered as not mutable.
  ASSIGN_OR_RETURN(auto binding, atom_key_from_columns(atom_id, row[1], row[2]));
  ASSIGN_OR_RETURN(auto wrapped,
                   check_atom_key_binding(engine.database(), atom_id, row[1], row[2]));
  if (!wrapped) return not_mutable();
  ASSIGN_OR_RETURN(auto sealed, expect_blob(row[0]));
  ASSIGN_OR_RETURN(auto resealed, reseal(region, atom_id, *wrapped, sealed, payload, payload_text));
  // An equal payload leaves here before the counter, the segment, the row or the cache is touched.
  if (!resealed) return false;
  // This is the last look at the flag in this function, so a cancel that comes later does not stop
  // the steps below.
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  engine.locks().write_counter.fetch_add(1);
  // If the drop fails, no row is written. If the transaction fails afterwards, nothing here
  // restores the segment or turns the counter back.
  TRY(drop_sealed_ann_segment(session, conn, region.region_id, region.atoms_table));
  TRY(run_in_transaction(conn, [&]() -> MemoryResult<void> {
    ASSIGN_OR_RETURN(auto again,
                     select_mutable_atom(conn, region, "key_slot, key_gen", atom_id, now));
    if (again.rows.empty()) return not_mutable();
    ASSIGN_OR_RETURN(auto current,
                     atom_key_from_columns(atom_id, again.rows[0][0], again.rows[0][1]));
    // The blob was sealed under the key read earlier. Had the row moved from generation 2 to 3 of
    // its slot since then, storing the blob would leave it beside a key that cannot open it.
    if (!(current == binding)) return not_mutable();
    // Matching columns are not enough: the key may have been erased since the first lookup while
    // the row still names it, so the key store is asked again.
    ASSIGN_OR_RETURN(auto live, load_atom_keys(engine.database(), {&current, 1}));
    if (!live.front()) return not_mutable();
    return rewrite_mutable_atom(conn, region, name, atom_id, "sealed", "$1",
                                sql::Value::blob(*resealed), now);
  }));
  // A failed transaction has already returned through TRY, so the cached state is retired only
  // after a successful write.
  retire_sealed_cache(*region.sealed_cache, session);
  return true;
}

}  // namespace keldorn::mem
