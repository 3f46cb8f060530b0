#include "keldorn-mem/sealed/sealed_row_insert.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "keldorn-base/try.h"
#include "keldorn-crypto/secret_buffer.h"
#include "keldorn-crypto/secure_memory.h"
#include "keldorn-mem/engine/atom_row_times.h"
#include "keldorn-mem/engine/batch_runs.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/sealed/sealed_atoms.h"
#include "keldorn-sql/json/json_sink.h"
#include "keldorn-sql/json/json_writer.h"
#include "keldorn-sql/types/shared_bytes.h"

namespace keldorn::mem {

namespace {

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

}  // namespace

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

}  // namespace keldorn::mem
