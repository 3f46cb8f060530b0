// Strict decoders of stored columns: each turns one SQL value into the engine's field
// type or fails with a Message naming the column's role and showing the value's excerpt
// (long texts and blobs cut to their first 64 bytes); nothing is ever coerced. Also the engine's
// JSON reading (numbers kept as their exact text, at most 128 levels deep) and the key reference of
// an encrypted row. Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::mem {

// The binding of an encrypted atom to its key slot.
struct AtomKeyRef {
  std::int64_t atom_id = 0;
  std::uint32_t key_slot = 0;
  std::int64_t key_generation = 0;
  friend bool operator==(const AtomKeyRef&, const AtomKeyRef&) = default;
};

// "expected integer, got {}".
MemoryResult<std::int64_t> expect_integer(const sql::Value& value);
// "expected text, got {}".
MemoryResult<std::string> expect_text(const sql::Value& value);
// The same as a view into the value, for a text that is only compared.
MemoryResult<std::string_view> expect_text_view(const sql::Value& value);
// "expected blob, got {}".
MemoryResult<std::span<const std::uint8_t>> expect_blob(const sql::Value& value);
// Null is the empty text.
MemoryResult<std::string> stored_text(const sql::Value& value);
// Null is JSON null; a text is read as one JSON document.
MemoryResult<sql::JsonTree> stored_payload_json(const sql::Value& value);
// Null is 0; an Integer or a finite Real rounds to the nearest finite f32.
MemoryResult<float> stored_f32(const sql::Value& value);
// Null is 0; Integer and Timestamp give their microseconds.
MemoryResult<std::int64_t> stored_timestamp(const sql::Value& value);
// Null is absent.
MemoryResult<std::optional<std::int64_t>> stored_optional_timestamp(const sql::Value& value);
// Integer 0 or 1; else "stored {column} must be INTEGER 0 or 1, got {}".
MemoryResult<bool> stored_flag(const sql::Value& value, std::string_view column = "boolean");
// An atom's stored numbers, read from its columns score, confidence, immutable,
// created_at and expires_at, which every select list of whole atoms keeps side by side
// in this order from column `first`; decoded score, confidence, created_at, expires_at, then
// immutable, so a row with several bad columns always names the same one.
// The five numbers every atom record holds under these names, from one record into
// another of any kind.
template <typename To, typename From>
void copy_atom_numbers(To& to, const From& from) {
  to.importance = from.importance;
  to.confidence = from.confidence;
  to.immutable = from.immutable;
  to.created_at = from.created_at;
  to.expires_at = from.expires_at;
}

struct StoredAtomNumbers {
  float importance = 0.0f;
  float confidence = 0.0f;
  bool immutable = false;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> expires_at;

  // Into any atom record that has these five fields.
  template <typename Atom>
  void copy_to(Atom& atom) const {
    copy_atom_numbers(atom, *this);
  }
};
MemoryResult<StoredAtomNumbers> stored_atom_numbers(std::span<const sql::Value> row,
                                                    std::size_t first);
MemoryResult<AtomKeyRef> atom_key_from_columns(std::int64_t atom_id, const sql::Value& key_slot,
                                               const sql::Value& key_gen);

// One JSON document, numbers kept as written, at most 128 levels deep; on failure the
// reader's own text.
std::expected<sql::JsonTree, std::string> read_engine_json(std::string_view text);
// The compact JSON text of a value.
std::string compact_json(const sql::JsonTree& value);

}  // namespace keldorn::mem
