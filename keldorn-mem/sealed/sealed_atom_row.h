// One opened row of an encrypted region's atoms table: the embedding, kind, text and
// payload out of its seal with the row's stored columns. The row owns the opened
// content and wipes it when released (the embedding through its wiping allocator, the
// texts over their whole capacity, every text of the payload). Values of one thread at
// a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "keldorn-mem/records/stored_values.h"
#include "keldorn-sql/json/json_tree.h"
#include "lorix-ann/wiped_buffer.h"

namespace keldorn::mem {

struct SealedAtomRow {
  SealedAtomRow() = default;
  ~SealedAtomRow();
  SealedAtomRow(SealedAtomRow&&) noexcept = default;
  SealedAtomRow& operator=(SealedAtomRow&& other) noexcept;
  SealedAtomRow(const SealedAtomRow&) = delete;
  SealedAtomRow& operator=(const SealedAtomRow&) = delete;

  lorix_ann::VectorData embedding;
  std::string kind;
  std::string text;
  sql::JsonTree payload;
  std::int64_t id = 0;
  std::int64_t created_at = 0;
  float importance = 0.0f;
  float confidence = 0.0f;
  bool immutable = false;
  std::optional<std::int64_t> expires_at;
  AtomKeyRef key;  // the row's binding to its atom key, live when it was read

 private:
  void wipe() noexcept;
};

}  // namespace keldorn::mem
