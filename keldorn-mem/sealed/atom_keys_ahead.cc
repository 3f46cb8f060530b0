/*
 * Runs one key draw on a second thread and passes its result through a heap slot: start gives the
 * thread a raw pointer to the slot, and take joins the thread before looking into it. When no draw
 * was started, or it was for another count, take draws on the calling thread, so a caller handles
 * both cases alike.
 */
#include "keldorn-mem/sealed/atom_keys_ahead.h"

#include <system_error>
#include <utility>

namespace keldorn::mem {

namespace {

// Below this many keys the draw takes less than waking a thread for it.
constexpr std::size_t kKeysAheadMinimum = 64;

MemoryResult<DrawnAtomKeys> draw_keys(const RegionKeys& keys, std::size_t count) {
  auto wrapper = atom_key_wrapper(keys.atom_wrap_key.span());
  if (!wrapper) return std::unexpected(std::move(wrapper.error()));
  return draw_atom_keys(*wrapper, count);
}

}  // namespace

AtomKeysAhead AtomKeysAhead::start(const Region& region, std::size_t count) {
  AtomKeysAhead ahead;
  if (!region.encrypted() || count < kKeysAheadMinimum) return ahead;
  auto drawn = std::make_unique<std::optional<MemoryResult<DrawnAtomKeys>>>();
  try {
    ahead.drawer_ = KeptThread([result = drawn.get(), keys = region.region_keys, count] {
      try {
        result->emplace(draw_keys(*keys, count));
      } catch (...) {
        result->emplace(std::unexpected(MemoryError::text("drawing the atom keys failed")));
      }
    });
  } catch (const std::system_error&) {
    return ahead;
  }
  ahead.count_ = count;
  ahead.drawn_ = std::move(drawn);
  return ahead;
}

MemoryResult<DrawnAtomKeys> AtomKeysAhead::take(const Region& region, std::size_t count) {
  drawer_.join();
  // A failed draw fills the slot too, so its error is returned here and not retried.
  if (drawn_ != nullptr && count_ == count && drawn_->has_value()) {
    MemoryResult<DrawnAtomKeys> taken = std::move(**drawn_);
    // Emptying the slot makes a second take draw fresh keys.
    drawn_.reset();
    return taken;
  }
  drawn_.reset();
  return draw_keys(*region.region_keys, count);
}

}  // namespace keldorn::mem
