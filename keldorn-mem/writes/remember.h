// Remember: new atoms stored in a region with their provenance, singly, under an
// idempotency key, or as a keyed batch, each in one write transaction on a connection
// of its own. A single remember draws one id, writes the atom (sealed under a key of its
// own on an encrypted region, its slot durable before the row) and one derived_from
// edge to each distinct live source. A keyed remember binds the key to the atom in the
// same transaction; an identical retry replays the bound id without embedding or
// writing, a changed one is refused. Key slots of a write that does not commit are
// tombstoned again. The region stays pinned for the whole call; the write holds the
// engine's session lock (and, for the single forms, the write lock) from before
// "BEGIN" until its key slots are settled.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/writes/atom_writes.h"
#include "keldorn-mem/writes/idempotency_digest.h"

namespace keldorn::mem {

// The new atom's id.
MemoryResult<std::int64_t> remember(MemoryEngine& engine, std::string_view region_name,
                                    AtomInput atom, std::span<const std::int64_t> sources,
                                    const sql::JsonTree* evidence);

struct KeyedOutcome {
  std::int64_t id = 0;
  // False when an identical earlier request was replayed.
  bool inserted = false;
  friend bool operator==(const KeyedOutcome&, const KeyedOutcome&) = default;
};

// A replay only reads the request; a write moves an owned request into the new atom and
// copies a borrowed one.
MemoryResult<KeyedOutcome> remember_idempotent(MemoryEngine& engine, std::string_view region_name,
                                               AtomInput&& atom,
                                               std::span<const std::int64_t> sources,
                                               const sql::JsonTree* evidence,
                                               std::string_view idempotency_key);
MemoryResult<KeyedOutcome> remember_idempotent(MemoryEngine& engine, std::string_view region_name,
                                               const AtomInput& atom,
                                               std::span<const std::int64_t> sources,
                                               const sql::JsonTree* evidence,
                                               std::string_view idempotency_key);

struct BatchEntry {
  AtomInput atom;
  std::string idempotency_key;
};

// One outcome per entry, in entry order; all or nothing.
MemoryResult<std::vector<KeyedOutcome>> remember_batch(MemoryEngine& engine,
                                                       std::string_view region_name,
                                                       std::vector<BatchEntry> entries);

// The digest of a whole keyed request (sources ascending without repeats).
inline constexpr std::string_view kIdempotencyRequestLabel = "keldorn request mac/1";
DigestHex idempotency_request_mac(std::optional<std::span<const std::uint8_t, 32>> key,
                                  std::string_view key_mac, const AtomInput& atom,
                                  std::string_view payload_json,
                                  std::span<const std::int64_t> sorted_sources,
                                  const sql::JsonTree* evidence);

}  // namespace keldorn::mem
