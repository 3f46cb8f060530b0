/*
 * Turns a list of atom ids into a map from id to atom. The entry point resolves the region's
 * handle, takes the session lock, opens a connection and revalidates the handle before it picks a
 * branch. For an encrypted region one statement fetches the rows, one lookup finds their keys and
 * each row is then opened by itself; for a plaintext region the engine's own reader does the work.
 * Both branches leave their outcome in one local result, so a failed read still passes through the
 * eviction of a lost region, the closing of the connection and the release of lock and pin.
 */
#include "keldorn-mcp/server/memory/atoms_by_id.h"

#include <fmt/format.h>

#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/plaintext/fetch_row.h"
#include "keldorn-mem/reads/fetch.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/sealed/sealed_atoms.h"
#include "keldorn/in_use_pins.h"

namespace keldorn::mcp {

namespace {

using AtomMap = std::unordered_map<std::int64_t, mem::ProtectedHit>;

// The positions matter: open_sealed_row reads columns 0 to 7 by number, and read_sealed passes 0,
// 8 and 9 (id, key_slot, key_gen) to the key lookup. A column added or moved here has to be
// followed in both places.
constexpr const char* kSealedColumns =
    "id, kind, sealed, score, confidence, immutable, created_at, expires_at, key_slot, key_gen";

mem::MemoryResult<void> check_cancelled(const buffer::SharedCancelFlag& flag) {
  if (buffer::is_cancelled(flag.get())) return std::unexpected(mem::interrupted_error());
  return {};
}

// Table, columns and ids are formatted into the statement's text; the region id and the time are
// bound as $1 and $2. The expiry test is strict: with now = 1000 an atom expiring at 1000 is left
// out, one expiring at 1001 is returned, and a NULL expiry does not end.
mem::MemoryResult<sql::QueryResult> query_atoms(sql::Connection& conn, const mem::Region& region,
                                                const char* columns,
                                                std::span<const std::int64_t> ids,
                                                std::int64_t now) {
  std::string text = fmt::format(
      "SELECT {} FROM {} WHERE region_id = $1 AND id IN ({}) AND (expires_at IS NULL OR "
      "expires_at > $2)",
      columns, region.atoms_table, mem::join_id_list(ids));
  sql::Value params[] = {sql::Value::integer(region.region_id), sql::Value::timestamp(now)};
  auto rows = conn.query(text, params);
  if (!rows) return std::unexpected(mem::from_sql_error(std::move(rows.error())));
  return std::move(*rows);
}

// One row of the sealed read, its key already known to be live. The opened content
// sits in the wiping hit before anything else can fail.
mem::MemoryResult<mem::ProtectedHit> open_sealed_row(const mem::Region& region, const sql::Row& row,
                                                     const WrappedSlotKey& wrapped_key) {
  auto id = mem::expect_integer(row[0]);
  if (!id) return std::unexpected(std::move(id.error()));
  auto sealed = mem::expect_blob(row[2]);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  // The row's id takes part in the opening beside the region's wrap key and the row's wrapped key,
  // so it has to be decoded first.
  auto opened = mem::open_sealed_atom(region.region_keys->atom_wrap_key.span(), wrapped_key,
                                      static_cast<std::uint64_t>(*id), *sealed);
  if (!opened) return std::unexpected(std::move(opened.error()));
  mem::RecallHit opened_hit;
  opened_hit.id = *id;
  opened_hit.text = std::move(opened->text);
  opened_hit.payload = std::move(opened->payload);
  mem::ProtectedHit atom(std::move(opened_hit));
  // A reference into the protected hit: the fields set below are filled in place, without a second
  // copy of the content.
  mem::RecallHit& content = atom.content();
  auto kind = mem::expect_text(row[1]);
  if (!kind) return std::unexpected(std::move(kind.error()));
  content.kind = std::move(*kind);
  // The charge counts the kind's size too, so it waits until the kind is decoded. A refused charge
  // fails the whole read; the row is not skipped.
  if (auto charged = mem::charge_opened_atom(content.kind.size(), content.text, content.payload);
      !charged) {
    return std::unexpected(std::move(charged.error()));
  }
  // The column named score supplies the importance. These five columns are decoded first and
  // tested afterwards, so with several bad ones the error of the leftmost is returned.
  auto importance = mem::stored_f32(row[3]);
  auto confidence = mem::stored_f32(row[4]);
  auto immutable = mem::stored_flag(row[5]);
  auto created_at = mem::stored_timestamp(row[6]);
  auto expires_at = mem::stored_optional_timestamp(row[7]);
  if (!importance) return std::unexpected(std::move(importance.error()));
  if (!confidence) return std::unexpected(std::move(confidence.error()));
  if (!immutable) return std::unexpected(std::move(immutable.error()));
  if (!created_at) return std::unexpected(std::move(created_at.error()));
  if (!expires_at) return std::unexpected(std::move(expires_at.error()));
  content.importance = *importance;
  content.confidence = *confidence;
  content.immutable = *immutable;
  content.created_at = *created_at;
  content.expires_at = *expires_at;
  return atom;
}

mem::MemoryResult<AtomMap> read_sealed(mem::MemoryEngine& engine, sql::Connection& conn,
                                       const mem::Region& region, std::span<const std::int64_t> ids,
                                       const buffer::SharedCancelFlag& flag) {
  if (auto cancelled = check_cancelled(flag); !cancelled) {
    return std::unexpected(std::move(cancelled.error()));
  }
  auto result = query_atoms(conn, region, kSealedColumns, ids, mem::now_micros());
  if (!result) return std::unexpected(std::move(result.error()));
  // The result runs parallel to the rows: entry i is the key of row i.
  auto keys = mem::read_row_atom_keys(engine.database(), result->rows, 0, 8, 9);
  if (!keys) return std::unexpected(std::move(keys.error()));
  AtomMap atoms;
  for (std::size_t i = 0; i < result->rows.size(); ++i) {
    if (auto cancelled = check_cancelled(flag); !cancelled) {
      return std::unexpected(std::move(cancelled.error()));
    }
    // No key for this row: the atom is left out of the map and the read goes on, while a failure
    // to open a row that has its key ends the read.
    if (!(*keys)[i]) continue;
    auto atom = open_sealed_row(region, result->rows[i], *(*keys)[i]);
    if (!atom) return std::unexpected(std::move(atom.error()));
    // Copied out before the move, because content() refers into the very atom that the next line
    // moves from.
    std::int64_t id = atom->content().id;
    atoms.insert_or_assign(id, std::move(*atom));
  }
  return atoms;
}

}  // namespace

mem::MemoryResult<AtomMap> read_atoms_by_id(mem::MemoryEngine& engine, const std::string& region,
                                            std::span<const std::int64_t> ids) {
  // Taken once at the start, so the tests before, during and after the read all look at the same
  // flag.
  buffer::SharedCancelFlag flag = engine.database().current_cancellation();
  if (auto cancelled = check_cancelled(flag); !cancelled) {
    return std::unexpected(std::move(cancelled.error()));
  }
  // Lookup, revalidation and eviction must all name the region by this one folded spelling.
  std::string folded = mem::fold_region_name(region);
  auto handle = mem::lookup_region(engine, folded);
  if (!handle) return std::unexpected(std::move(handle.error()));
  // The handle was looked up before the lock was taken, so it may be out of date by now;
  // revalidate_region checks it again under the lock before its table or keys are used.
  DatabaseHandle session = engine.lock_session();
  auto conn = engine.open_connection();
  if (!conn) return std::unexpected(std::move(conn.error()));
  mem::MemoryResult<AtomMap> read;
  // Declared outside the branches so that the pin outlives the plaintext read and is still held
  // while the connection closes.
  RegionPin pin;
  if (auto current = mem::revalidate_region(engine, **conn, *handle, folded); !current) {
    read = std::unexpected(std::move(current.error()));
  } else if (handle->encrypted()) {
    read = read_sealed(engine, **conn, *handle, ids, flag);
  } else {
    // Pin first, release second: in the other order there would be a moment when neither lock nor
    // pin covers the region.
    pin = engine.database().pin_in_use(static_cast<std::uint64_t>(handle->region_id));
    session.release();
    read =
        mem::get_plaintext_atoms(**conn, handle->region_id, handle->atoms_table, ids, flag.get());
  }
  if (!read) {
    // Whether the lock is still held tells the paths apart. A failed revalidation or sealed read
    // still has it and hands the session on; a failed plaintext read gave it up earlier and needs
    // the variant that takes no session.
    if (session.holds_lock()) {
      mem::retire_region_on_not_found(engine, folded, handle->region_id, read.error().kind(),
                                      session);
    } else {
      mem::evict_region_on_not_found(engine, folded, handle->region_id, read.error().kind());
    }
  }
  (*conn)->close();
  session.release();
  pin = RegionPin();
  // The read's own error wins over a cancellation; a read that succeeded is still dropped below if
  // the flag was set meanwhile.
  if (!read) return read;
  if (auto cancelled = check_cancelled(flag); !cancelled) {
    return std::unexpected(std::move(cancelled.error()));
  }
  return read;
}

}  // namespace keldorn::mcp
