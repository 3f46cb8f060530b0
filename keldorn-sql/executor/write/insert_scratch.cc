#include "keldorn-sql/executor/write/insert_scratch.h"

namespace keldorn::sql {

namespace {

struct ThreadScratch {
  InsertScratch scratch;
  bool in_use = false;
};
thread_local ThreadScratch thread_scratch;

}  // namespace

InsertScratchLease::InsertScratchLease(std::size_t kept) : kept_(kept), scratch_(&fresh_) {
  if (thread_scratch.in_use) return;
  thread_scratch.in_use = true;
  scratch_ = &thread_scratch.scratch;
}

InsertScratchLease::~InsertScratchLease() {
  if (scratch_ != &thread_scratch.scratch) return;
  thread_scratch.scratch.trim(kept_);
  thread_scratch.in_use = false;
}

}  // namespace keldorn::sql
