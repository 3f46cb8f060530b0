// An encrypted batch's atom keys drawn and wrapped on a kept thread while its caller
// embeds the batch's passages, so that the write finds them ready instead of drawing them
// between its sealing and its rows. Keys not taken are wiped when the object goes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "keldorn-mem/records/kept_thread.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-mem/sealed/sealed_atoms.h"

namespace keldorn::mem {

class AtomKeysAhead {
 public:
  AtomKeysAhead() = default;
  AtomKeysAhead(AtomKeysAhead&&) noexcept = default;
  AtomKeysAhead& operator=(AtomKeysAhead&&) = delete;

  // Starts drawing `count` keys wrapped under the encrypted `region`'s atom wrap key.
  // Starts nothing for a plaintext region, for fewer keys than a hand-over to a thread
  // pays for, or with no thread to be had.
  static AtomKeysAhead start(const Region& region, std::size_t count);

  // The keys of a batch of `count` atoms of `region`: those drawn ahead when they are as
  // many (once their draw ends), else drawn here.
  MemoryResult<DrawnAtomKeys> take(const Region& region, std::size_t count);

 private:
  std::size_t count_ = 0;
  // Written by the drawing thread, read once it is joined.
  std::unique_ptr<std::optional<MemoryResult<DrawnAtomKeys>>> drawn_;
  // Declared last: it goes first, so the draw has ended before its result goes.
  KeptThread drawer_;
};

}  // namespace keldorn::mem
