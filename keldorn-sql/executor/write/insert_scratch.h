// The reusable buffers of one thread's INSERTs: the row being built, its key values,
// and the encoded key and row, so a one-row INSERT run again and again allocates none
// of them; and the prepared facts the statement cache hands the INSERT it runs. An INSERT running
// inside another on the same thread (a trigger body) takes a fresh scratch instead of waiting for
// the busy one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct PreparedInsert;

struct InsertScratch {
  // The statement cache's facts for the statement being run, when it has them.
  const PreparedInsert* prepared = nullptr;
  std::vector<std::uint8_t> bytes;  // the encoded row
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> conflict_bytes;
  std::vector<std::uint8_t> fk_key;  // a parent key being probed
  std::vector<Value> row;
  std::vector<Value> key_values;

  // After a statement: the values let go (they may share large payloads) and any byte
  // buffer grown to `kept` bytes or more freed, bounding what a thread keeps.
  void trim(std::size_t kept) {
    prepared = nullptr;
    row.clear();
    key_values.clear();
    for (auto* buffer : {&bytes, &key, &conflict_bytes, &fk_key}) {
      if (buffer->capacity() >= kept) std::vector<std::uint8_t>().swap(*buffer);
    }
  }
};

// Buffers above this capacity are freed after their INSERT, bounding what a thread
// keeps between statements.
inline constexpr std::size_t kKeptInsertScratchBytes = 1921;

struct ThreadInsertScratch {
  InsertScratch scratch;
  bool in_use = false;
};

// The calling thread's scratch.
ThreadInsertScratch& thread_insert_scratch();

// The thread's own scratch while the lease lives, when no INSERT on this thread holds
// it; else (an INSERT inside another, from a trigger body) a fresh one. The thread's
// scratch is trimmed to `kept` bytes a buffer when the lease ends.
class InsertScratchLease {
 public:
  explicit InsertScratchLease(std::size_t kept = kKeptInsertScratchBytes)
      : kept_(kept), own_(thread_insert_scratch()) {
    if (own_.in_use) {
      scratch_ = &fresh_.emplace();
      return;
    }
    own_.in_use = true;
    scratch_ = &own_.scratch;
  }
  ~InsertScratchLease() {
    if (fresh_) return;
    own_.scratch.trim(kept_);
    own_.in_use = false;
  }
  InsertScratchLease(const InsertScratchLease&) = delete;
  InsertScratchLease& operator=(const InsertScratchLease&) = delete;

  InsertScratch& get() { return *scratch_; }

 private:
  std::size_t kept_;
  ThreadInsertScratch& own_;
  std::optional<InsertScratch> fresh_;  // made only when the thread's is taken
  InsertScratch* scratch_ = nullptr;
};

inline InsertScratch new_insert_scratch() {
  return {};
}

}  // namespace keldorn::sql
