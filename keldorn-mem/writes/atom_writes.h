// The one road by which atoms are written: the field checks of an atom, the passage
// embedding of a batch (one embedder call), and write_live_batch, which draws a block
// of consecutive ids and inserts one row per atom into the region's atoms table,
// sealing each encrypted atom under a key of its own whose slot, durable (flushed, read
// back) before anything names it in a commit, is tracked in the caller's
// PendingAtomSlots, which leaves the wait for the keys' flush to the commit of the
// caller's transaction. It runs inside the caller's open transaction and never begins or
// ends one; the caller holds the engine's session lock, settles the tracker with
// track(), commits, and then calls bump_write_generation.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/keys/pending_atom_slots.h"
#include "keldorn-mem/keys/staged_atom_slots.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-mem/writes/atom_input.h"
#include "keldorn-mem/writes/atom_keys_ahead.h"
#include "keldorn-sql/connection/execute_each.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-txn/run_pipeline.h"

namespace keldorn::mem {

MemoryResult<void> validate_atom_fields(float importance, float confidence);

// A batch's items made run by run (txn::RunPipeline) on the batch helpers and the calling
// thread while the caller consumes the items already made, each run the next one no one
// has taken; a batch too small to pay for the helpers, or one that finds another batch
// holding them, has the caller make each run as it comes to it. `make(begin, end)` writes
// only its own items' results. The helpers are the pipeline's until it goes, which
// withdraws the runs no one has taken and waits for those being made.
//
// With a `second` pass, every item is made twice over, once by each pass, on the one
// pipeline: every run of the first pass is handed out before any of the second, and a
// run of the second pass waits for the first pass's run of the same items, which was
// taken before it. For a batch whose first pass is wanted whole before the second is:
// the helpers are woken once for both.
class BatchRunPipeline {
 public:
  using Make = std::function<void(std::size_t, std::size_t)>;
  BatchRunPipeline(std::size_t count, Make make, Make second = {});

  // Returns once item `item` is made (by both passes).
  void wait_for_item(std::size_t item);
  // Returns once every item is made by the first pass.
  void wait_for_first_pass();
  // Returns once every item is made (by both passes).
  void wait_for_all();
  // The run item `item` falls into, counted from 0.
  static std::size_t run_of(std::size_t item);

 private:
  std::unique_lock<std::mutex> hold_;
  const txn::LentThreads lent_;
  const std::size_t runs_per_pass_;
  const bool two_passes_;
  txn::RunPipeline runs_;
};

// The threads that make insert_each's rows beside the calling thread.
enum class RowMakers {
  // The batch helpers: the seal helpers, free once a batch's atoms are sealed.
  kBatchHelpers,
  // A set of their own, for rows whose values the batch helpers are still making.
  kRowHelpers,
};

// Runs the INSERT text once for each parameter set in the connection's open write
// transaction (sql::execute_each), the rows made on `makers` while they are stored when
// the sets are many and no other batch has those helpers (never the batch helpers while
// the calling thread holds them, as a BatchRunPipeline does), each run of sets handed to
// `prepare` first, when given, on the thread that makes its rows; the first failure is
// the result.
MemoryResult<void> insert_each(sql::Connection& conn, std::string_view insert,
                               std::span<const std::span<const sql::Value>> param_sets,
                               RowMakers makers = RowMakers::kBatchHelpers,
                               const sql::PrepareSets& prepare = {});

// One vector per atom, in order: the atom's own, else the embedder's.
MemoryResult<std::vector<std::vector<float>>> embed_passages(std::string_view region_name,
                                                             const Region& region,
                                                             std::span<const AtomInput> atoms,
                                                             CancelFlag flag);

// The new atom ids, consecutive, in atom order. On an encrypted region, `room` is the
// growth of the atom key store a caller started ahead of the batch (make_atom_slot_room)
// and `keys` the atom keys it started drawing; without them started, the batch starts its
// own growth and draws its own keys.
MemoryResult<std::vector<std::int64_t>> write_live_batch(
    Database& db, sql::Connection& conn, const Region& region, std::vector<AtomInput> atoms,
    std::vector<std::vector<float>> vectors, PendingAtomSlots& pending, CancelFlag flag,
    AtomSlotRoom room = {}, AtomKeysAhead keys = {});

// After a committed write on an encrypted region: advances the engine's write counter
// and restamps (or drops) the region's cached sealed state built at the old value.
void bump_write_generation(MemoryEngine& engine, const Region& region);

}  // namespace keldorn::mem
