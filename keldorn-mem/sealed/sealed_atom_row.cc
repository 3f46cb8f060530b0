#include "keldorn-mem/sealed/sealed_atom_row.h"

#include <memory>

#include "keldorn-mem/records/wipe.h"

namespace keldorn::mem {

SealedAtomRow::~SealedAtomRow() {
  wipe();
}

SealedAtomRow& SealedAtomRow::operator=(SealedAtomRow&& other) noexcept {
  // The old content is wiped as a released row's is, and the new one comes as a move
  // brings it.
  if (this != &other) {
    std::destroy_at(this);
    std::construct_at(this, std::move(other));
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
