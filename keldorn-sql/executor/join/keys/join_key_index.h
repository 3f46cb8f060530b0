// The build side of a keyed join: the right rows' key hashes in a multimap whose lists
// keep right-row order, plus one kind mask per key. A probe whose value could equal a
// build value of another kind only through a cast (Text or Integer against the
// date/time kinds, Date against Timestamp) declines the hash lookup; its candidates are
// then every indexed row in row order, and the caller's equality re-check decides.
// Rows with a NULL key are never indexed; a probe with a NULL key has no candidate.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "keldorn-sql/executor/join/keys/join_keys.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

class JoinKeyIndex {
 public:
  static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;

  // The rows that may match `probe`, in right-row order, as a chain walked with next().
  struct CandidateRows {
    const JoinKeyIndex* index = nullptr;
    std::uint32_t first = kEnd;
    bool every_indexed_row = false;  // the declined lookup
  };

  CandidateRows lookup_join_candidates(std::span<const Value> probe, const JoinKeySpec& spec) const;
  std::uint32_t next(const CandidateRows& c, std::uint32_t row) const {
    return c.every_indexed_row ? all_next_[row] : chain_next_[row];
  }
  std::span<const std::uint8_t> kind_masks() const { return kind_masks_; }

 private:
  friend SqlResult<JoinKeyIndex> prepare_join_keys(std::span<const Row>, const JoinKeySpec&,
                                                   CancellationPoll&);
  struct Chain {
    std::uint32_t first = kEnd;
    std::uint32_t last = kEnd;
  };

  // Appends the row to the chain of rows under the hash, starting the chain if needed.
  void multimap_push(std::uint64_t hash, std::uint32_t row);

  std::vector<std::uint8_t> kind_masks_;
  std::unordered_map<std::uint64_t, Chain> chains_;
  std::vector<std::uint32_t> chain_next_;
  // Every indexed row in order: the candidates of a declined lookup.
  std::uint32_t all_first_ = kEnd;
  std::vector<std::uint32_t> all_next_;
};

// One poll step per right row; the flag is read once more at the end.
SqlResult<JoinKeyIndex> prepare_join_keys(std::span<const Row> right, const JoinKeySpec& spec,
                                          CancellationPoll& poll);

}  // namespace keldorn::sql
