#include "keldorn-mem/writes/atom_writes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "keldorn-base/try.h"
#include "keldorn-crypto/secret_buffer.h"
#include "keldorn-crypto/secure_memory.h"
#include "keldorn-mem/engine/atoms_table_identity.h"
#include "keldorn-mem/engine/atoms_tables.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/keys/staged_atom_slots.h"
#include "keldorn-mem/records/compact_json_text.h"
#include "keldorn-mem/records/region_embedding_check.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/wipe.h"
#include "keldorn-mem/sealed/sealed_atoms.h"
#include "keldorn-sql/connection/execute_each.h"
#include "keldorn-sql/json/json_sink.h"
#include "keldorn-sql/json/json_writer.h"
#include "keldorn-sql/types/shared_bytes.h"
#include "keldorn-txn/helper_threads.h"
#include "keldorn-txn/run_pipeline.h"
#include "keldorn-txn/write_txn_spill.h"

namespace keldorn::mem {

namespace {

sql::Value created_value(const AtomInput& atom) {
  return sql::Value::timestamp(atom.created_at ? *atom.created_at : now_micros());
}

sql::Value expires_value(const AtomInput& atom) {
  return atom.expires_at ? sql::Value::timestamp(*atom.expires_at) : sql::Value::null();
}

MemoryResult<void> insert_plaintext_rows(sql::Connection& conn, const Region& region,
                                         std::span<const AtomInput> atoms,
                                         std::span<const std::vector<float>> vectors,
                                         std::int64_t first_id, CancelFlag flag) {
  const std::string insert = fmt::format(
      "INSERT INTO {} (id, region_id, kind, embedding, payload, text_content, score, confidence, "
      "access_count, immutable, created_at, accessed_at, expires_at) VALUES ($1, $2, $3, $4, "
      "$5, $6, $7, $8, 0, $9, $10, CURRENT_TIMESTAMP, $11)",
      region.atoms_table);
  // The rows' vectors, then their texts, end to end in one buffer their values share: a
  // thousand rows would otherwise take two heap blocks each and give them back after the
  // insert, on the writing thread, under the lock of the heap the batch helpers take too.
  std::size_t vector_bytes = 0;
  std::size_t text_bytes = 0;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    vector_bytes += vectors[i].size() * sizeof(float);
    text_bytes += atoms[i].text.size();
  }
  sql::SharedBytes shared(vector_bytes + text_bytes);
  auto* next_vector = reinterpret_cast<float*>(shared.bytes().data());
  char* next_text = reinterpret_cast<char*>(shared.bytes().data() + vector_bytes);
  std::vector<std::array<sql::Value, 11>> rows(atoms.size());
  std::vector<std::span<const sql::Value>> param_sets;
  param_sets.reserve(atoms.size());
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    TRY(check_cancelled(flag));
    const AtomInput& atom = atoms[i];
    const CompactJsonText payload(atom.payload);
    const std::span<const float> vector(next_vector, vectors[i].size());
    next_vector = std::copy(vectors[i].begin(), vectors[i].end(), next_vector);
    const std::string_view text(next_text, atom.text.size());
    next_text = std::copy(atom.text.begin(), atom.text.end(), next_text);
    rows[i] = {sql::Value::integer(first_id + static_cast<std::int64_t>(i)),
               sql::Value::integer(region.region_id),
               sql::Value::text(atom.kind),
               shared.vector(vector),
               sql::Value::text(payload.view()),
               shared.text(text),
               sql::Value::real(atom.importance),
               sql::Value::real(atom.confidence),
               sql::Value::integer(atom.immutable ? 1 : 0),
               created_value(atom),
               expires_value(atom)};
    param_sets.emplace_back(rows[i]);
  }
  TRY(insert_each(conn, insert, param_sets));
  return {};
}

// Sealing one atom or digesting one entry takes some microseconds; below this many the
// helpers cost more than they save. Each task takes a run of this many.
constexpr std::size_t kParallelBatchMinimum = 64;
constexpr std::size_t kParallelBatchGrain = 32;
// Fewer leaves than this and a commit's helpers write them sooner than a wake-up of
// their own pays for.
constexpr std::size_t kPagesWrittenAside = 64;

// Threads beside a large batch's writer, as many as a commit gets, which one batch at a
// time borrows whole. Idle, they wait on a condition rather than spin for work, so between
// batches the cores stay with the rest of the write and with the commit.
class BatchHelpers {
 public:
  // Held by the one batch that has the set.
  std::mutex& in_use() { return in_use_; }
  // Whether a batch of `count` entries has the set to itself: large enough to pay for it,
  // no other batch holding it (`hold`, on in_use(), then keeps it), and a machine with
  // some helpers.
  bool take(std::unique_lock<std::mutex>& hold, std::size_t count) {
    return count >= kParallelBatchMinimum && hold.try_lock() && threads_.count() > 0;
  }
  // The set lent to one job, while a `hold` has it.
  txn::LentThreads lent() { return threads_.lend(); }

 private:
  txn::HelperThreads threads_;
  std::mutex in_use_;
};

// The helpers that seal a batch's atoms, make its digests, and make its rows when nothing
// else keeps them busy. Made once and never destroyed, as is the other set: a batch may
// still be sealing while the process runs its exit handlers.
BatchHelpers& batch_seal_helpers() {
  static BatchHelpers& helpers = *new BatchHelpers();
  return helpers;
}

// The helpers that make the rows of an encrypted batch while the seal helpers are still
// sealing the atoms of the rows after them.
BatchHelpers& batch_row_helpers() {
  static BatchHelpers& helpers = *new BatchHelpers();
  return helpers;
}

BatchHelpers& helpers_of(RowMakers makers) {
  return makers == RowMakers::kRowHelpers ? batch_row_helpers() : batch_seal_helpers();
}

// The runs of kParallelBatchGrain entries a batch of `count` entries falls into.
std::size_t batch_run_count(std::size_t count) {
  return (count + kParallelBatchGrain - 1) / kParallelBatchGrain;
}

// A run's payload texts end to end in one buffer. Rendered one string each, every
// payload would take a block of its own (the JSON writer's string starts at 128 bytes,
// more than a thread keeps cached for reuse) under the lock of the heap that all the
// process's threads share, twice over with its free. The buffer grows into a larger
// one, the old one wiped, and is wiped when it goes.
class RunPayloadTexts final : public sql::JsonSink {
 public:
  explicit RunPayloadTexts(std::size_t capacity) : bytes_(capacity) {}

  sql::JsonSinkResult write(std::string_view text) override {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    if (!bytes_.append(bytes)) {
      crypto::SecretBuffer larger(std::max(2 * bytes_.capacity(), bytes_.size() + bytes.size()));
      (void)larger.append(bytes_.span());
      (void)larger.append(bytes);
      bytes_ = std::move(larger);
    }
    return {};
  }
  std::size_t size() const { return bytes_.size(); }
  // The text between two sizes the buffer had; valid until the next write.
  std::string_view text(std::pair<std::size_t, std::size_t> range) const {
    return bytes_.view().substr(range.first, range.second - range.first);
  }

 private:
  crypto::SecretBuffer bytes_;
};

// Room for a run's payloads to start with: most payloads are small objects.
constexpr std::size_t kPayloadBytesGuess = 64;

// The INSERT of one sealed atom row, formatted once for a whole batch: every row of the
// batch then finds the same compiled statement by the same text.
std::string sealed_row_insert(std::string_view table) {
  return fmt::format(
      "INSERT INTO {} (id, region_id, kind, sealed, key_slot, key_gen, score, confidence, "
      "access_count, immutable, created_at, accessed_at, expires_at) VALUES ($1, $2, $3, $4, $5, "
      "$6, $7, $8, 0, $9, $10, CURRENT_TIMESTAMP, $11)",
      table);
}

// The parameters of sealed_row_insert for one atom.
MemoryResult<std::array<sql::Value, 11>> sealed_row_params(
    std::int64_t atom_id, std::int64_t region_id, std::string_view kind, sql::Value sealed,
    std::uint32_t key_slot, std::uint64_t key_generation, float importance, float confidence,
    bool immutable, const sql::Value& created_at, const sql::Value& expires_at) {
  if (key_generation > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(MemoryError::text(fmt::format(
        "{} key generation {} cannot be represented in SQL metadata", "atom", key_generation)));
  }
  return std::array<sql::Value, 11>{sql::Value::integer(atom_id),
                                    sql::Value::integer(region_id),
                                    sql::Value::text(kind),
                                    std::move(sealed),
                                    sql::Value::integer(key_slot),
                                    sql::Value::integer(static_cast<std::int64_t>(key_generation)),
                                    sql::Value::real(importance),
                                    sql::Value::real(confidence),
                                    sql::Value::integer(immutable ? 1 : 0),
                                    created_at,
                                    expires_at};
}

MemoryResult<void> insert_sealed_rows(Database& db, sql::Connection& conn, const Region& region,
                                      std::span<const AtomInput> atoms,
                                      std::span<const std::vector<float>> vectors,
                                      std::int64_t first_id, PendingAtomSlots& pending,
                                      CancelFlag flag, AtomSlotRoom early_room,
                                      AtomKeysAhead keys_ahead) {
  // A store too small for the batch grows, and a store not made yet is made, while the
  // keys are drawn and the atoms sealed, unless the caller started the growth earlier.
  AtomSlotRoom room = early_room.started() ? std::move(early_room)
                                           : make_atom_slot_room(db, atoms.size(), /*create=*/true);
  // Every key is drawn and wrapped before any blob is sealed, so the slots are written
  // and flushing while the blobs are sealed and their rows inserted.
  ASSIGN_OR_RETURN(auto drawn, keys_ahead.take(region, atoms.size()));
  // Each run's sealed values lie end to end in one block of its own, taken by the thread
  // that seals the run, and each atom's value is a part of it that keeps the block: the
  // process's threads share one heap, whose lock a block an atom would have the helpers
  // and the writer queue on.
  std::vector<std::optional<MemoryResult<sql::Value>>> made(atoms.size());
  // One run of atoms, on whichever thread claims it. Its payload texts and its raw keys
  // are wiped when the run ends, however it ends; nothing it throws leaves the run, which
  // may be on a helper thread: its atoms not sealed by then fail the batch instead.
  const auto seal_run = [&](std::size_t begin, std::size_t end) {
    RunPayloadTexts texts((end - begin) * kPayloadBytesGuess);
    // Where each atom's payload lies in `texts`; a run is at most kParallelBatchGrain atoms.
    std::array<std::optional<std::pair<std::size_t, std::size_t>>, kParallelBatchGrain> rendered;
    const std::span<std::uint8_t> run_keys =
        drawn.keys.span().subspan(begin * crypto::kKeySize, (end - begin) * crypto::kKeySize);
    struct KeysWipe {
      std::span<std::uint8_t> keys;
      ~KeysWipe() { crypto::secure_wipe(keys); }
    } wipe{run_keys};
    for (std::size_t i = begin; i < end; ++i) {
      if (cancel_requested(flag)) {
        made[i] = std::unexpected(interrupted_error());
        continue;
      }
      const std::size_t from = texts.size();
      if (auto r = sql::write_json_compact(texts, atoms[i].payload); !r) {
        made[i] = std::unexpected(MemoryError::text(r.error()));
        continue;
      }
      rendered[i - begin] = std::pair{from, texts.size()};
    }
    const auto payload = [&](std::size_t i) { return texts.text(*rendered[i - begin]); };
    std::size_t block_size = 0;
    for (std::size_t i = begin; i < end; ++i) {
      if (rendered[i - begin]) {
        block_size += sealed_atom_size({0, vectors[i], atoms[i].text, payload(i)});
      }
    }
    if (block_size == 0) return;
    sql::SharedBytes block(block_size);
    std::size_t at = 0;
    // Each stretch of atoms still to seal has its keys and its sealed values side by side.
    std::vector<AtomToSeal> stretch;
    stretch.reserve(end - begin);
    for (std::size_t i = begin; i <= end; ++i) {
      if (i < end && rendered[i - begin]) {
        stretch.push_back(
            {static_cast<std::uint64_t>(first_id) + i, vectors[i], atoms[i].text, payload(i)});
        continue;
      }
      if (stretch.empty()) continue;
      const std::size_t first = i - stretch.size();
      std::size_t stretch_size = 0;
      for (const AtomToSeal& atom : stretch) stretch_size += sealed_atom_size(atom);
      const std::span<std::uint8_t> into = block.bytes().subspan(at, stretch_size);
      auto sealed = seal_atoms_into(
          stretch,
          drawn.keys.span().subspan(first * crypto::kKeySize, stretch.size() * crypto::kKeySize),
          into);
      std::size_t offset = 0;
      for (std::size_t k = 0; k < sealed.size(); ++k) {
        const std::size_t size = sealed_atom_size(stretch[k]);
        if (sealed[k]) {
          made[first + k] = block.blob(into.subspan(offset, size));
        } else {
          made[first + k] = std::unexpected(std::move(sealed[k].error()));
        }
        offset += size;
      }
      at += stretch_size;
      stretch.clear();
    }
  };
  BatchRunPipeline pipeline(atoms.size(), [&](std::size_t begin, std::size_t end) {
    try {
      seal_run(begin, end);
    } catch (...) {
      for (std::size_t i = begin; i < end; ++i) {
        if (!made[i]) made[i] = std::unexpected(MemoryError::text("sealing an atom failed"));
      }
    }
  });
  std::vector<AtomSlotRequest> requests(atoms.size());
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    requests[i].atom_id = static_cast<std::uint64_t>(first_id) + i;
    std::copy_n(drawn.wrapped.begin() + static_cast<std::ptrdiff_t>(i * crypto::kWrappedKeySize),
                crypto::kWrappedKeySize, requests[i].wrapped_key.begin());
  }
  room.wait();
  // The keys' flush runs beside the sealing and the row inserts, and beside the rest of
  // the transaction's work up to its commit, which waits for it right before its switch;
  // either way the slots are known durable before anything can commit the rows.
  auto staged = stage_atom_slots(db, requests, /*flush_aside=*/true, std::move(room));
  for (auto& request : requests) request.wrapped_key.fill(0);
  if (!staged) return std::unexpected(MemoryError::database(std::move(staged.error())));
  // The generations come before the keys are written, so the first rows need not wait
  // for the write.
  auto planned = staged->slots();
  if (!planned) return std::unexpected(MemoryError::database(std::move(planned.error())));
  const std::span<const ReservedAtomSlot> reserved = *planned;
  const std::string insert = sealed_row_insert(region.atoms_table);
  auto inserted = [&]() -> MemoryResult<void> {
    // Every row but its sealed value, which the thread that makes the row's run takes once
    // the atom is sealed: the rows are made on the row helpers while the seal helpers seal
    // the atoms of the rows after them, and this thread stores them. Made on this thread
    // instead, while the seal helpers sealed, they took it about 0.7 ms of a thousand rows.
    std::vector<std::array<sql::Value, 11>> rows;
    rows.reserve(atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      const AtomInput& atom = atoms[i];
      ASSIGN_OR_RETURN(
          auto params,
          sealed_row_params(static_cast<std::int64_t>(requests[i].atom_id), region.region_id,
                            atom.kind, sql::Value::null(), reserved[i].slot, reserved[i].generation,
                            atom.importance, atom.confidence, atom.immutable, created_value(atom),
                            expires_value(atom)));
      rows.push_back(std::move(params));
    }
    const std::vector<std::span<const sql::Value>> param_sets(rows.begin(), rows.end());
    // An atom that did not seal keeps NULL for its value, on which its row fails.
    const sql::PrepareSets take_sealed = [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        pipeline.wait_for_item(i);
        if (made[i] && *made[i]) rows[i][3] = std::move(**made[i]);
      }
    };
    TRY(check_cancelled(flag));
    auto stored = insert_each(conn, insert, param_sets, RowMakers::kRowHelpers, take_sealed);
    if (stored) return {};
    // The statement stops at its first row that fails: when that row is one of an atom
    // that did not seal, the atom's own failure is the answer.
    const sql::SqlError* failed = stored.error().sql_error();
    if (failed != nullptr && failed->kind() == sql::SqlErrorKind::NotNullViolation) {
      for (auto& atom_made : made) {
        if (atom_made && !*atom_made) return std::unexpected(std::move(atom_made->error()));
      }
    }
    return stored;
  }();
  // Once durable, the slots are the tracker's to keep or tombstone, whether or not every
  // row went in.
  std::vector<PendingAtomSlot> entries;
  entries.reserve(atoms.size());
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    entries.push_back({requests[i].atom_id, reserved[i].slot, reserved[i].generation});
  }
  if (txn::WriteTxn* write = conn.write_transaction()) {
    TRY(pending.hold_until_commit(std::move(*staged), std::move(entries), *write));
  } else {
    TRY(pending.settle_now(std::move(*staged), std::move(entries)));
  }
  return inserted;
}

}  // namespace

BatchRunPipeline::BatchRunPipeline(std::size_t count, Make make, Make second)
    : hold_(batch_seal_helpers().in_use(), std::defer_lock),
      lent_(batch_seal_helpers().take(hold_, count) ? batch_seal_helpers().lent()
                                                    : txn::LentThreads{}),
      runs_per_pass_(batch_run_count(count)),
      two_passes_(static_cast<bool>(second)),
      runs_(
          runs_per_pass_ * (two_passes_ ? 2 : 1),
          [this, count, make = std::move(make), second = std::move(second)](std::size_t run) {
            const std::size_t items = run % runs_per_pass_;
            const std::size_t begin = items * kParallelBatchGrain;
            const std::size_t end = std::min(count, begin + kParallelBatchGrain);
            if (run < runs_per_pass_) {
              make(begin, end);
              return;
            }
            runs_.wait_made(items);
            second(begin, end);
          },
          lent_) {}

void BatchRunPipeline::wait_for_item(std::size_t item) {
  runs_.wait_for((two_passes_ ? runs_per_pass_ : 0) + run_of(item));
}

void BatchRunPipeline::wait_for_first_pass() {
  for (std::size_t run = 0; run < runs_per_pass_; ++run) runs_.wait_for(run);
}

void BatchRunPipeline::wait_for_all() {
  runs_.wait_for_all();
}

std::size_t BatchRunPipeline::run_of(std::size_t item) {
  return item / kParallelBatchGrain;
}

MemoryResult<void> insert_each(sql::Connection& conn, std::string_view insert,
                               std::span<const std::span<const sql::Value>> param_sets,
                               RowMakers makers, const sql::PrepareSets& prepare) {
  BatchHelpers& helpers = helpers_of(makers);
  std::unique_lock<std::mutex> hold(helpers.in_use(), std::defer_lock);
  const txn::LentThreads lent =
      helpers.take(hold, param_sets.size()) ? helpers.lent() : txn::LentThreads{};
  auto inserted = sql::execute_each(conn, insert, param_sets, lent, prepare);
  if (!inserted) return std::unexpected(from_sql_error(std::move(inserted.error())));
  return {};
}

MemoryResult<void> validate_atom_fields(float importance, float confidence) {
  if (!std::isfinite(importance)) {
    return std::unexpected(MemoryError::text("atom importance must be finite"));
  }
  if (!std::isfinite(confidence)) {
    return std::unexpected(MemoryError::text("atom confidence must be finite"));
  }
  if (confidence < 0.0f || confidence > 1.0f) {
    return std::unexpected(MemoryError::text("atom confidence must be between 0 and 1"));
  }
  return {};
}

MemoryResult<std::vector<std::vector<float>>> embed_passages(std::string_view region_name,
                                                             const Region& region,
                                                             std::span<const AtomInput> atoms,
                                                             CancelFlag flag) {
  std::vector<std::string_view> texts;
  for (const auto& atom : atoms) {
    TRY(check_cancelled(flag));
    TRY(validate_atom_fields(atom.importance, atom.confidence));
    if (!atom.embedding) texts.push_back(atom.text);
  }
  Vectors embedded;
  if (!texts.empty()) {
    TRY(check_cancelled(flag));
    auto result = region.embedder->embed_passages_interruptible(texts, flag);
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    if (!result) {
      if (result.error().kind() == EmbeddingErrorKind::Interrupted) {
        return std::unexpected(interrupted_error());
      }
      return std::unexpected(MemoryError::embedding(std::move(result.error())));
    }
    if (result->size() != texts.size()) {
      return std::unexpected(MemoryError::text(
          fmt::format("embedder returned {} vectors for {} texts", result->size(), texts.size())));
    }
    embedded = std::move(*result);
  }
  std::vector<std::vector<float>> vectors;
  vectors.reserve(atoms.size());
  std::size_t next = 0;
  for (const auto& atom : atoms) {
    TRY(check_cancelled(flag));
    std::vector<float> vector = atom.embedding ? *atom.embedding : std::move(embedded[next++]);
    TRY(check_region_embedding(region_name, region.dim, vector, "passage"));
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

MemoryResult<std::vector<std::int64_t>> write_live_batch(Database& db, sql::Connection& conn,
                                                         const Region& region,
                                                         std::vector<AtomInput> atoms,
                                                         std::vector<std::vector<float>> vectors,
                                                         PendingAtomSlots& pending, CancelFlag flag,
                                                         AtomSlotRoom room, AtomKeysAhead keys) {
  std::vector<std::int64_t> ids;
  if (atoms.empty()) return ids;
  if (vectors.size() != atoms.size()) {
    return std::unexpected(MemoryError::database(
        StorageError::internal("write_live_batch takes one vector per atom")));
  }
  ASSIGN_OR_RETURN(auto first,
                   next_meta_id(conn, kNextAtomIdKey, static_cast<std::int64_t>(atoms.size())));
  if (region.encrypted()) {
    TRY(insert_sealed_rows(db, conn, region, atoms, vectors, first, pending, flag, std::move(room),
                           std::move(keys)));
  } else {
    TRY(insert_plaintext_rows(conn, region, atoms, vectors, first, flag));
  }
  TRY(check_cancelled(flag));
  // Once its rows are in, a large batch's leaves of the atoms table and its indexes are
  // final: they go to the file beside the rest of the transaction (the bindings, the
  // edges) instead of all at its commit.
  if (txn::WriteTxn* write = conn.write_transaction();
      write != nullptr && atoms.size() >= kParallelBatchMinimum) {
    auto aside = txn::spill_pages_aside(*write, kPagesWrittenAside);
    if (!aside) return std::unexpected(MemoryError::database(std::move(aside.error())));
  }
  ids.reserve(atoms.size());
  for (std::size_t i = 0; i < atoms.size(); ++i)
    ids.push_back(first + static_cast<std::int64_t>(i));
  return ids;
}

void bump_write_generation(MemoryEngine& engine, const Region& region) {
  if (!region.encrypted()) return;
  std::uint64_t before = engine.locks().write_counter.fetch_add(1);
  auto identity = require_atoms_table(engine.database(), region.atoms_table);
  std::unique_ptr<SealedCacheState> dropped;
  {
    std::unique_lock guard(region.sealed_cache->lock);
    auto& state = region.sealed_cache->state;
    if (state && state->write_stamp == before) {
      if (identity) {
        state->write_stamp = before + 1;
        state->table = *identity;
      } else {
        dropped = std::move(state);
      }
    }
  }
}

}  // namespace keldorn::mem
