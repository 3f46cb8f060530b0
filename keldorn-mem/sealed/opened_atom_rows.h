// The one reader of a stored sealed atom row: the row's columns, selected in the order
// of kSealedAtomColumns, and its live atom key turn into the opened atom. The seal is
// opened first and its content sits in the wiping hit before anything else can fail;
// then the payload filter, the kind, the engine read-budget charge (kind, text and
// payload estimate) and the stored numbers, in that order. What a reader does with a
// seal that does not open is its own: the reads that answer for chosen atoms fail,
// the reads that gather candidates report the atom once and leave it out. Pure but for
// the charge and that report; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::mem {

// The select list of a whole sealed atom; the key binding sits in the last two columns.
inline constexpr std::string_view kSealedAtomColumns =
    "id, kind, sealed, score, confidence, immutable, created_at, expires_at, key_slot, key_gen";
inline constexpr std::size_t kSealedIdColumn = 0;
inline constexpr std::size_t kSealedKeySlotColumn = 8;
inline constexpr std::size_t kSealedKeyGenColumn = 9;

enum class UnopenedSeal : std::uint8_t { Fails, LeftOut };

struct SealedRowRead {
  // An atom whose opened payload does not contain it is none, uncharged.
  const sql::JsonTree* payload_filter = nullptr;
  UnopenedSeal unopened = UnopenedSeal::Fails;
};

// The opened atom of `row`, whose key binding the caller found live; none when the
// payload filter refuses it or its seal does not open under LeftOut.
MemoryResult<std::optional<ProtectedHit>> open_atom_row(const Region& region,
                                                        std::span<const sql::Value> row,
                                                        std::span<const std::uint8_t, 40> key,
                                                        const SealedRowRead& read = {});

// Charges the kind's length, the opened text and the payload; on failure the text is
// zeroed over its whole capacity and emptied and the payload wiped.
MemoryResult<void> charge_opened_atom(std::uint64_t kind_len, std::string& text,
                                      sql::JsonTree& payload);

}  // namespace keldorn::mem
