/*
 * Opening a region runs as one sequence: the embedder's dimension, metric and model id are
 * validated, the session lock and a connection are taken, the stored row is compared with the
 * registry and the request, and an entry is inserted last. create_or_attach picks between
 * creating, reusing and attaching, while open_region inserts only after that succeeded, so a
 * refused or cancelled open adds no entry. Entries pushed out on the way are parked on the session
 * handle. inspect_region reads the same row but attaches nothing.
 */
#include "keldorn-mem/engine/region_open.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "keldorn-base/try.h"
#include "keldorn-crypto/secure_memory.h"
#include "keldorn-mem/engine/atoms_tables.h"
#include "keldorn-mem/engine/region_keys.h"
#include "keldorn-mem/engine/region_metadata.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/models/pipeline_identity.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

namespace {

// Attached means the entry agrees with both the row and the request; Stale means it disagrees with
// the row, whatever was requested. A request that differs from a current entry is an error, not a
// state.
enum class Attachment { None, Attached, Stale };

struct AttachedCheck {
  Attachment state = Attachment::None;
  // For Stale this is the id of the registered entry, which may differ from the id of the row.
  std::int64_t region_id = 0;
};

// The registered entry against the row (stale when it disagrees) and then the request.
MemoryResult<AttachedCheck> check_attached_region(MemoryEngine& engine, std::string_view name,
                                                  const RegionRow& row, std::uint16_t dim,
                                                  EmbeddingMetric metric, std::string_view model_id,
                                                  bool encrypted) {
  std::optional<RegionEntry> entry = engine.regions().find(name);
  if (!entry) return AttachedCheck{};
  // The row is compared before the request because an outdated entry must not decide the answer.
  // With an entry of 384 dimensions, a row of 768 and a request for 768, the entry is Stale and
  // the attach goes on from the row; comparing the request first would report a mismatch against
  // 384.
  if (entry->region_id != row.id || entry->dim != row.dim || entry->metric != row.metric ||
      *entry->model_id != row.model_id || entry->encrypted() != row.encrypted) {
    return AttachedCheck{Attachment::Stale, entry->region_id};
  }
  if (entry->dim != dim) {
    return std::unexpected(MemoryError::dimension_mismatch(std::string(name), entry->dim, dim));
  }
  if (entry->metric != metric) {
    return std::unexpected(MemoryError::metric_mismatch(std::string(name),
                                                        std::string(metric_word(entry->metric)),
                                                        std::string(metric_word(metric))));
  }
  if (*entry->model_id != model_id) {
    return std::unexpected(
        MemoryError::model_mismatch(std::string(name), *entry->model_id, std::string(model_id)));
  }
  if (entry->encrypted() != encrypted) {
    return std::unexpected(MemoryError::text(
        fmt::format("region '{}' already attached with encrypted={}", name, entry->encrypted())));
  }
  return AttachedCheck{Attachment::Attached, entry->region_id};
}

// Takes the result of take_region or insert as it comes: null, when nothing was pushed out, adds
// no work to the session.
void park(DatabaseHandle& session, std::unique_ptr<RetiredRegion> retired) {
  if (!retired) return;
  ErasureWorkList items;
  items.push_back(std::move(retired));
  session.append_pending(std::move(items));
}

struct Opened {
  std::int64_t region_id = 0;
  std::int64_t max_atom_id = 0;
  std::shared_ptr<const RegionKeys> keys;
  // When true, keys stays null and max_atom_id stays 0 even for an encrypted region with atoms, so
  // neither may be used to build an entry.
  bool registered_already = false;
};

MemoryResult<Opened> create_or_attach(MemoryEngine& engine, sql::Connection& conn,
                                      DatabaseHandle& session, const std::string& name,
                                      std::uint16_t dim, EmbeddingMetric metric,
                                      const std::string& model_id, bool encrypted,
                                      CancelFlag flag) {
  ASSIGN_OR_RETURN(auto row, find_region(conn, name));
  if (!row) {
    // Last point at which a cancelled request leaves the database without the new region's row.
    TRY(check_cancelled(flag));
    if (encrypted) {
      ASSIGN_OR_RETURN(auto created,
                       create_encrypted_region(engine, conn, name, dim, metric, model_id, session));
      return Opened{created.region_id, 0, std::move(created.keys), false};
    }
    ASSIGN_OR_RETURN(auto id, create_plaintext_region(conn, name, dim, metric, model_id));
    return Opened{id, 0, nullptr, false};
  }
  // Checked before the registry, so a region that is already attached is refused as well while its
  // row carries a mark.
  ASSIGN_OR_RETURN(auto mark, read_region_metadata(conn, row->id));
  if (mark) {
    return std::unexpected(MemoryError::text(
        fmt::format("region '{}' stopped during re-embedding to '{}'; resume reembed_region "
                    "before using it",
                    name, mark->reembed_to_model)));
  }
  ASSIGN_OR_RETURN(auto attached,
                   check_attached_region(engine, name, *row, dim, metric, model_id, encrypted));
  if (attached.state == Attachment::Stale) {
    // No expected id is passed, since a stale entry may carry an id other than the row's and would
    // then stay in place. Control goes on to the checks below as if nothing were registered, so
    // the stale entry is gone even when those checks refuse the request.
    park(session, engine.regions().take_region(name, std::nullopt));
  } else if (attached.state == Attachment::Attached) {
    if (encrypted) {
      // The error is handled by hand because the entry has to be taken out before returning;
      // otherwise later lookups would still be served a region whose key slot cannot be read.
      auto key = read_region_key_slot(engine, name, *row);
      if (!key) {
        park(session, engine.regions().take_region(name, row->id));
        return std::unexpected(std::move(key.error()));
      }
      // The read only proves the slot still holds the region's key: its copy goes at once,
      // as every other read of a wrapped key does.
      crypto::secure_wipe(*key);
    }
    TRY(check_cancelled(flag));
    return Opened{attached.region_id, 0, nullptr, true};
  }
  // Reached with no usable entry, so the row alone is now held against the request.
  TRY(check_region_row(*row, name, dim, metric, model_id, encrypted));
  std::shared_ptr<const RegionKeys> keys;
  if (encrypted) {
    ASSIGN_OR_RETURN(auto unlocked, unlock_region_key(engine, name, *row));
    keys = std::move(unlocked);
  }
  std::string table = atoms_table_name(dim, metric, keys != nullptr);
  // The entry's atom id counter starts from this value, so it has to cover the atoms already
  // stored for the region.
  ASSIGN_OR_RETURN(auto highest, highest_atom_ids(engine, conn, table, row->id, flag));
  TRY(check_cancelled(flag));
  return Opened{row->id, highest, std::move(keys), false};
}

}  // namespace

MemoryResult<std::int64_t> open_plaintext_region(MemoryEngine& engine, std::string_view name,
                                                 std::shared_ptr<const Embedder> embedder) {
  // The shared flag is held in a local for the whole call because open_region receives only what
  // get() returns.
  SharedCancelFlag flag = engine.database().current_cancellation();
  if (buffer::is_cancelled(flag.get())) return std::unexpected(interrupted_error());
  return open_region(engine, name, std::move(embedder), false, flag.get());
}

MemoryResult<std::int64_t> open_encrypted_region(MemoryEngine& engine, std::string_view name,
                                                 std::shared_ptr<const Embedder> embedder) {
  SharedCancelFlag flag = engine.database().current_cancellation();
  if (buffer::is_cancelled(flag.get())) return std::unexpected(interrupted_error());
  // Refused before the session lock is taken or any row is read, so a database without region keys
  // never gets an encrypted row from here.
  if (!engine.database().has_region_keys()) {
    return std::unexpected(MemoryError::database(StorageError::region_keys_disabled()));
  }
  return open_region(engine, name, std::move(embedder), true, flag.get());
}

MemoryResult<std::int64_t> open_region(MemoryEngine& engine, std::string_view name,
                                       std::shared_ptr<const Embedder> embedder, bool encrypted,
                                       CancelFlag flag) {
  std::string folded = fold_region_name(name);
  std::uint64_t embedder_dim = embedder->dim();
  // Tested on the 64-bit value, ahead of the narrowing below: 65536 would become 0 and 65537 would
  // become 1, a valid-looking dimension.
  if (embedder_dim > std::numeric_limits<std::uint16_t>::max()) {
    return std::unexpected(
        MemoryError::text(fmt::format("embedding dimension must be between 1 and {}, got {}",
                                      std::numeric_limits<std::uint16_t>::max(), embedder_dim)));
  }
  if (embedder_dim == 0) {
    return std::unexpected(MemoryError::text("embedding dimension must be at least 1, got 0"));
  }
  auto dim = static_cast<std::uint16_t>(embedder_dim);
  EmbeddingMetric metric = embedder->metric();
  auto model_id = validate_model_id(embedder->model_id());
  if (!model_id) return std::unexpected(MemoryError::text(std::move(model_id.error())));
  TRY(check_cancelled(flag));

  // Declared first so that it goes last: the retired entries are released after the
  // connection is closed and the session lock released.
  DatabaseHandle session = engine.lock_session();
  // Checked again because the request may have been cancelled while this thread waited for the
  // lock.
  TRY(check_cancelled(flag));
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  auto opened =
      create_or_attach(engine, *conn, session, folded, dim, metric, *model_id, encrypted, flag);
  // A region that was already registered keeps its entry, including the embedder it was first
  // opened with; the embedder passed in now is dropped.
  if (opened && !opened->registered_already) {
    RegionEntry entry;
    entry.embedder = std::move(embedder);
    entry.model_id = std::make_shared<const std::string>(*model_id);
    entry.max_atom_id->store(static_cast<std::uint64_t>(opened->max_atom_id));
    entry.region_id = opened->region_id;
    entry.region_keys = std::move(opened->keys);
    entry.dim = dim;
    entry.metric = metric;
    // The insert happens while the session lock is still held, so no other holder of that lock
    // sees the row without its entry. Whatever it replaces is parked, not released here.
    park(session, engine.regions().insert(folded, std::move(entry)));
  }
  conn.reset();
  conn.reset();
  session.release();
  // The error is returned only now so that failure passes through the same teardown as success:
  // connection first, then the lock.
  if (!opened) return std::unexpected(std::move(opened.error()));
  return opened->region_id;
}

MemoryResult<std::int64_t> create_plaintext_region(sql::Connection& conn, std::string_view name,
                                                   std::uint16_t dim, EmbeddingMetric metric,
                                                   std::string_view model_id) {
  // The id, the row and the atoms table are made in one transaction, so a failure in a later step
  // does not leave a row whose table was never created.
  return run_in_transaction(conn, [&]() -> MemoryResult<std::int64_t> {
    ASSIGN_OR_RETURN(auto id, next_meta_id(conn, kNextRegionIdKey, 1));
    std::array<sql::Value, 5> params{
        sql::Value::integer(id), sql::Value::text(name), sql::Value::integer(dim),
        sql::Value::text(metric_word(metric)), sql::Value::text(model_id)};
    // NULL metadata means the new region carries no re-embed mark, and the literal 0 stores it as
    // plaintext.
    auto inserted = conn.execute(
        "INSERT INTO memory_regions (id, name, embedding_dim, embedding_metric, model_id, "
        "encrypted, created_at, metadata) VALUES ($1, $2, $3, $4, $5, 0, CURRENT_TIMESTAMP, NULL)",
        params);
    if (!inserted) return std::unexpected(from_sql_error(std::move(inserted.error())));
    TRY(create_atoms_table(conn, dim, metric, false));
    return id;
  });
}

// The first difference found is the one reported: a request that differs in both dimension and
// metric gets only the dimension error.
MemoryResult<void> check_region_row(const RegionRow& row, std::string_view name, std::uint16_t dim,
                                    EmbeddingMetric metric, std::string_view model_id,
                                    bool encrypted) {
  if (row.dim != dim) {
    return std::unexpected(MemoryError::dimension_mismatch(std::string(name), row.dim, dim));
  }
  if (row.metric != metric) {
    return std::unexpected(MemoryError::metric_mismatch(
        std::string(name), std::string(metric_word(row.metric)), std::string(metric_word(metric))));
  }
  if (row.model_id != model_id) {
    return std::unexpected(
        MemoryError::model_mismatch(std::string(name), row.model_id, std::string(model_id)));
  }
  if (row.encrypted != encrypted) {
    return std::unexpected(MemoryError::text(
        fmt::format("region '{}' exists with encrypted={}, requested encrypted={}", name,
                    row.encrypted, encrypted)));
  }
  return {};
}

MemoryResult<std::int64_t> highest_atom_ids(MemoryEngine& engine, sql::Connection& conn,
                                            std::string_view atoms_table, std::int64_t region_id,
                                            CancelFlag flag) {
  std::uint64_t file_id = engine.database().file_id();
  std::string table(atoms_table);
  // An empty result means the table must be read; 0 means it was read and holds no atoms of this
  // region. If the cached map is {4: 120}, region 4 gives 120 and region 5 gives 0 without SQL. A
  // map recorded for another file id counts as absent.
  auto cached = engine.with_atom_id_cache([&](auto& cache) -> std::optional<std::int64_t> {
    auto it = cache.find(table);
    if (it == cache.end() || it->second.file_id != file_id) return std::nullopt;
    auto found = it->second.highest.find(region_id);
    return found == it->second.highest.end() ? 0 : found->second;
  });
  if (cached) return *cached;

  TableAtomIds read{file_id, {}};
  auto schema = conn.table_schema(table);
  if (!schema) return std::unexpected(from_sql_error(std::move(schema.error())));
  // A table that does not exist yet is no error: the map stays empty and the answer is 0.
  if (*schema) {
    // One grouped query covers every region that shares the table, so opening the next of them is
    // answered from the cache.
    auto rows =
        conn.query(fmt::format("SELECT region_id, MAX(id) FROM {} GROUP BY region_id", table), {});
    if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
    for (const auto& row : rows->rows) {
      TRY(check_cancelled(flag));
      if (row.size() < 2) continue;
      ASSIGN_OR_RETURN(auto region, expect_integer(row[0]));
      ASSIGN_OR_RETURN(auto highest, expect_integer(row[1]));
      read.highest[region] = highest;
    }
  }
  TRY(check_cancelled(flag));
  auto found = read.highest.find(region_id);
  std::int64_t highest = found == read.highest.end() ? 0 : found->second;
  // Stored in a second, separate call so the cache mutex is not held during the query. The result
  // was copied out above because this moves the map away.
  engine.with_atom_id_cache([&](auto& cache) { cache[table] = std::move(read); });
  return highest;
}

MemoryResult<std::optional<RegionRow>> inspect_region(MemoryEngine& engine, std::string_view name) {
  std::string folded = fold_region_name(name);
  MemoryResult<std::optional<RegionRow>> row;
  {
    DatabaseHandle session = engine.lock_session();
    ASSIGN_OR_RETURN(auto conn, engine.open_connection());
    row = find_region(*conn, folded);
    conn->close();
  }
  // A failed read, an absent row and a plaintext region end here; the order of the tests keeps
  // each dereference valid.
  if (!row || !*row || !(*row)->encrypted) return row;
  ASSIGN_OR_RETURN(auto key, read_region_key_slot(engine, folded, **row));
  crypto::secure_wipe(key);
  return row;
}

}  // namespace keldorn::mem
