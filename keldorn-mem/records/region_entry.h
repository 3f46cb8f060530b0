// An opened region as the engine keeps it. RegionEntry is the registry's record: the
// embedder bound at attach, the normalised model id, the shared slot of recall's
// cached sealed state, the shared slot of a plaintext recall's kept supersedes edges,
// the highest atom id, the region id, the sub-keys of an
// encrypted region's key, dimension and metric. Region is the handle one engine
// operation works with: the entry's parts (shared, not copied) plus the atoms-table
// name. The sealed-cache slot has a reader-writer lock of its own, taken last of all
// engine locks and never together with the registry mutex; key memory is wiped when
// the last handle on it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include "keldorn-crypto/secret_buffer.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/embedding_metric.h"

namespace keldorn::mem {

// The two sub-keys of an encrypted region's key (32 bytes each, wiped when released).
struct RegionKeys {
  crypto::SecretBuffer atom_wrap_key;
  crypto::SecretBuffer identity_mac_key;
};

// Which committed version of the stored table a cached state was built over: its root
// page and the transaction that wrote that page.
struct AtomsTableIdentity {
  std::uint32_t root_page_id = 0;
  std::uint64_t root_txn_id = 0;
  friend bool operator==(const AtomsTableIdentity&, const AtomsTableIdentity&) = default;
};

// Recall's cached state of an encrypted region; recall derives its content from this.
// Valid only while `write_stamp` equals the engine's write counter and `table` the
// atoms table's identity; `covered_ids` are the atoms it was built from.
class SealedCacheState {
 public:
  virtual ~SealedCacheState() = default;

  std::uint64_t write_stamp = 0;
  AtomsTableIdentity table;
  std::unordered_set<std::int64_t> covered_ids;
};

struct SealedCacheSlot {
  mutable std::shared_mutex lock;
  std::unique_ptr<SealedCacheState> state;

  // Moves the state out under the write lock, leaving the slot empty.
  std::unique_ptr<SealedCacheState> take() {
    std::unique_lock guard(lock);
    return std::move(state);
  }
};

struct SupersedeEdges;
struct SourceLifetimes;

// The supersedes edges a plaintext region's recall read last, swapped whole atomically;
// valid only while memory_edges has the identity they carry. Beside them, the share of
// its rows that the last recall's widest window kept, from which the next recall sizes
// its first window (1 when the edges were read anew), and how long the sources recalls
// read stay live atoms of the region, valid while the atoms table has the identity they
// carry.
struct SupersedeEdgesSlot {
  std::atomic<std::shared_ptr<const SupersedeEdges>> edges;
  std::atomic<double> kept_share{1.0};
  std::atomic<std::shared_ptr<const SourceLifetimes>> sources;
};

struct RegionEntry {
  std::shared_ptr<const Embedder> embedder;
  std::shared_ptr<const std::string> model_id;
  std::shared_ptr<SealedCacheSlot> sealed_cache = std::make_shared<SealedCacheSlot>();
  std::shared_ptr<SupersedeEdgesSlot> supersede_edges = std::make_shared<SupersedeEdgesSlot>();
  // Raised by every write with an atomic maximum; read by recall's sealed stage.
  std::shared_ptr<std::atomic<std::uint64_t>> max_atom_id =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::int64_t region_id = 0;
  // Present exactly for an encrypted region.
  std::shared_ptr<const RegionKeys> region_keys;
  std::uint16_t dim = 0;
  EmbeddingMetric metric = EmbeddingMetric::Cosine;

  bool encrypted() const { return region_keys != nullptr; }
};

struct Region : RegionEntry {
  std::string atoms_table;
};

// Raises the region's highest atom id to `atom_id` unless it is already higher.
void raise_max_atom_id(const RegionEntry& entry, std::int64_t atom_id);

}  // namespace keldorn::mem
