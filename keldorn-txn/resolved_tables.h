// The tables a thread resolved last, each with the commit it resolved them on. Every
// autocommit statement opens a fresh snapshot, nearly always of the same commit and
// for the same few tables. Without an overlay a table's entry depends on nothing but
// the commit (its catalog tree and named-table list) and the name, so a later snapshot
// of that commit can take it from here instead of the shared catalog cache's lock and
// the name hash. Each slot holds its commit, so the commit's address cannot come back
// as another's while the slot names it; holding a commit keeps no page from reuse
// (snapshots are counted apart). The oldest slot gives way to a new table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "keldorn-txn/catalog_record.h"
#include "keldorn-txn/manager.h"

namespace keldorn::txn {

class ResolvedTables {
 public:
  static constexpr std::size_t kSlots = 4;

  // The entry `name` resolved to on `commit`, or none.
  std::optional<CatalogEntry> find(const CommitSlot* commit, std::string_view name) const {
    for (const Slot& slot : slots_) {
      if (slot.commit != nullptr && slot.commit.get() == commit && slot.name == name) {
        return slot.entry;
      }
    }
    return std::nullopt;
  }

  void remember(const CommitHandle& commit, std::string_view name, const CatalogEntry& entry) {
    Slot& slot = slots_[next_];
    next_ = (next_ + 1) % kSlots;
    slot.commit = commit;
    slot.name.assign(name);
    slot.entry = entry;
  }

  // This thread's tables.
  static ResolvedTables& of_thread() {
    thread_local ResolvedTables tables;
    return tables;
  }

 private:
  struct Slot {
    CommitHandle commit;
    std::string name;
    CatalogEntry entry;
  };
  std::array<Slot, kSlots> slots_{};
  std::size_t next_ = 0;
};

}  // namespace keldorn::txn
