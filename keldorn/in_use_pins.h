// Pins held by a running operation: a region, or a list of atoms, that must not be
// erased until the pin is released. A pin keeps its database alive and releases itself
// when it goes; `release` lets it go earlier. Moving a pin moves the duty to release.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace keldorn {

class Database;

class RegionPin {
 public:
  RegionPin() = default;
  RegionPin(std::shared_ptr<Database> database, std::uint64_t region_id)
      : database_(std::move(database)), region_id_(region_id) {}
  ~RegionPin() { release(); }
  RegionPin(RegionPin&&) noexcept = default;
  RegionPin& operator=(RegionPin&& other) noexcept;
  RegionPin(const RegionPin&) = delete;
  RegionPin& operator=(const RegionPin&) = delete;

  std::uint64_t region_id() const { return region_id_; }
  bool held() const { return database_ != nullptr; }
  void release();

 private:
  std::shared_ptr<Database> database_;
  std::uint64_t region_id_ = 0;
};

class AtomPins {
 public:
  AtomPins() = default;
  AtomPins(std::shared_ptr<Database> database, std::span<const std::uint64_t> atom_ids)
      : database_(std::move(database)), atom_ids_(atom_ids.begin(), atom_ids.end()) {}
  ~AtomPins() { release(); }
  AtomPins(AtomPins&&) noexcept = default;
  AtomPins& operator=(AtomPins&& other) noexcept;
  AtomPins(const AtomPins&) = delete;
  AtomPins& operator=(const AtomPins&) = delete;

  // The pinned ids in the order given, repeats kept.
  const std::vector<std::uint64_t>& atom_ids() const { return atom_ids_; }
  bool held() const { return database_ != nullptr; }
  void release();

 private:
  std::shared_ptr<Database> database_;
  std::vector<std::uint64_t> atom_ids_;
};

}  // namespace keldorn
