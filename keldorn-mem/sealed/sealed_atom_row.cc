#include "keldorn-mem/sealed/sealed_atom_row.h"

#include "keldorn-mem/records/wipe.h"

namespace keldorn::mem {

SealedAtomRow::~SealedAtomRow() {
  wipe();
}

SealedAtomRow& SealedAtomRow::operator=(SealedAtomRow&& other) noexcept {
  if (this != &other) {
    wipe();
    embedding = std::move(other.embedding);
    kind = std::move(other.kind);
    text = std::move(other.text);
    payload = std::move(other.payload);
    id = other.id;
    created_at = other.created_at;
    importance = other.importance;
    confidence = other.confidence;
    immutable = other.immutable;
    expires_at = other.expires_at;
    key = other.key;
  }
  return *this;
}

void SealedAtomRow::wipe() noexcept {
  embedding.clear();
  lorix_ann::VectorData().swap(embedding);
  wipe_string(kind);
  wipe_string(text);
  wipe_json(payload);
}

}  // namespace keldorn::mem
