/*
 * Turns a batch of atom inputs into checked vectors and then into rows with consecutive ids.
 * embed_passages validates the fields and yields one vector per atom; write_live_batch takes those
 * vectors in the same order, draws the ids and runs the insert of the region's kind. The embedding
 * step uses no connection, so it can be done before a transaction is open.
 */
#include "keldorn-mem/writes/atom_writes.h"

#include <fmt/format.h>

#include <cmath>
#include <string_view>
#include <utility>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atoms_tables.h"
#include "keldorn-mem/engine/batch_runs.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/plaintext/plaintext_row_insert.h"
#include "keldorn-mem/records/region_embedding_check.h"
#include "keldorn-mem/sealed/sealed_row_insert.h"
#include "keldorn-txn/write_txn_spill.h"

namespace keldorn::mem {

namespace {

// Fewer leaves than this and a commit's helpers write them sooner than a wake-up of
// their own pays for.
constexpr std::size_t kPagesWrittenAside = 64;

}  // namespace

// Importance may be any finite number, negative ones included; only confidence has a range. The
// finiteness tests are needed besides the range test, because NaN compares false on both sides and
// would pass it.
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
    // The whole batch is validated before the embedder is called, so one bad atom costs no
    // embedding work.
    TRY(check_cancelled(flag));
    TRY(validate_atom_fields(atom.importance, atom.confidence));
    if (!atom.embedding) texts.push_back(atom.text);
  }
  Vectors embedded;
  if (!texts.empty()) {
    TRY(check_cancelled(flag));
    auto result = region.embedder->embed_passages_interruptible(texts, flag);
    // Asked before the result is looked at: once cancellation is requested, the call ends as
    // interrupted whether the embedder succeeded or failed.
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    if (!result) {
      if (result.error().kind() == EmbeddingErrorKind::Interrupted) {
        return std::unexpected(interrupted_error());
      }
      return std::unexpected(MemoryError::embedding(std::move(result.error())));
    }
    // The loop below indexes embedded once per text, so a short answer would read past its end and
    // a long one would pair vectors with the wrong atoms.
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
    // next moves only for atoms without a vector of their own. With atoms A (own), B, C (own), D
    // the texts are B and D, so B takes embedded[0] and D takes embedded[1].
    std::vector<float> vector = atom.embedding ? *atom.embedding : std::move(embedded[next++]);
    // Vectors supplied by the caller and those from the embedder pass the same check against the
    // region's dimension.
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
  // The whole block of ids is reserved before any row is inserted, and both inserts number their
  // rows from first.
  ASSIGN_OR_RETURN(auto first,
                   next_meta_id(conn, kNextAtomIdKey, static_cast<std::int64_t>(atoms.size())));
  if (region.encrypted()) {
    TRY(insert_sealed_rows(db, conn, region, atoms, vectors, first, pending, flag, std::move(room),
                           std::move(keys)));
  } else {
    TRY(insert_plaintext_rows(conn, region, atoms, vectors, first, flag));
  }
  // An error from here on leaves rows already inserted in the caller's open transaction, which the
  // caller has to roll back.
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
  // Three atoms with first = 40 get the ids 40, 41 and 42.
  for (std::size_t i = 0; i < atoms.size(); ++i)
    ids.push_back(first + static_cast<std::int64_t>(i));
  return ids;
}

}  // namespace keldorn::mem
