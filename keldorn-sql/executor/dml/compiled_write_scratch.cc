#include "keldorn-sql/executor/dml/compiled_write_scratch.h"

namespace keldorn::sql {

namespace {

struct ThreadScratch {
  CompiledWriteScratch scratch;
  bool leased = false;
};

ThreadScratch& thread_scratch() {
  thread_local ThreadScratch state;
  return state;
}

void release_large(std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  if (buffer.capacity() > kScratchKeptCapacity) std::vector<std::uint8_t>().swap(buffer);
}

}  // namespace

ScratchLease::ScratchLease() {
  ThreadScratch& state = thread_scratch();
  if (!state.leased) {
    state.leased = true;
    scratch_ = &state.scratch;
    return;
  }
  fresh_ = std::make_unique<CompiledWriteScratch>();
  scratch_ = fresh_.get();
}

ScratchLease::~ScratchLease() {
  CompiledWriteScratch& s = *scratch_;
  s.key.clear();
  release_large(s.row_a);
  release_large(s.row_b);
  s.old_values.clear();
  s.new_values.clear();
  s.values.clear();
  s.pending_keys.clear();
  // A walk's batches give their memory back: they can hold a whole table. Only a run
  // that walked has filled them.
  if (s.pending.size() > 0) s.pending = RowBatch();
  if (s.updated.size() > 0) s.updated = RowBatch();
  s.update_list.clear();
  if (shared()) thread_scratch().leased = false;
}

const CompiledWriteScratch& thread_write_scratch() {
  return thread_scratch().scratch;
}

}  // namespace keldorn::sql
