/*
 * Replaces, hands over or erases the recalled content that a wrapper holds.
 */
#include "keldorn-mem/records/protected_hit.h"

#include "keldorn-mem/records/wipe.h"

namespace keldorn::mem {

ProtectedHit& ProtectedHit::operator=(ProtectedHit&& other) noexcept {
  if (this != &other) {
    wipe();
    // The exchange disengages the source; a plain move would leave its optional engaged around a
    // moved-from record.
    content_ = std::exchange(other.content_, {});
  }
  return *this;
}

RecallHit ProtectedHit::take() {
  RecallHit out = std::move(*content_);
  content_.reset();
  return out;
}

void ProtectedHit::wipe() noexcept {
  if (!content_) return;
  wipe_string(content_->kind);
  wipe_string(content_->text);
  wipe_json(content_->payload);
  content_.reset();
}

}  // namespace keldorn::mem
