/*
 * Hands pins back to the database exactly once, with a null database_ marking a pin that holds
 * nothing.
 */
#include "keldorn/in_use_pins.h"

#include "keldorn/database.h"

namespace keldorn {

RegionPin& RegionPin::operator=(RegionPin&& other) noexcept {
  if (this != &other) {
    // The pin held so far is given back before its id is overwritten; afterwards nothing could
    // name it.
    release();
    database_ = std::move(other.database_);
    region_id_ = other.region_id_;
  }
  return *this;
}

void RegionPin::release() {
  if (!database_) return;
  database_->unpin_in_use(region_id_);
  database_.reset();
}

AtomPins& AtomPins::operator=(AtomPins&& other) noexcept {
  if (this != &other) {
    release();
    database_ = std::move(other.database_);
    atom_ids_ = std::move(other.atom_ids_);
  }
  return *this;
}

void AtomPins::release() {
  if (!database_) return;
  database_->unpin_in_use_many(atom_ids_);
  database_.reset();
  atom_ids_.clear();
}

}  // namespace keldorn
