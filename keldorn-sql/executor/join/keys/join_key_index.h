// The build side of a keyed join: the right rows' key hashes in a multimap whose lists
// keep right-row order, plus one kind mask per key. A probe whose value could equal a
// build value of another kind only through a cast (Text or Integer against the
// date/time kinds, Date against Timestamp) declines the hash lookup; build_join_key_index
// then answers it from the cross-kind structures (see cross_kind_index.h), built once
// per index on first need, and the caller's equality re-check (join_keys_equal) decides. Rows with
// a NULL key are never indexed; a probe with a NULL key has no candidate.
//
// An index is read by several probes at once (a compiled join keeps it for the runs of
// a commit generation): the cross-kind slots are one-time cells, each filled by the
// first probe that needs it; a probe that built one while another stored its own drops
// its build and uses the stored one.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "keldorn-sql/conversions/value_comparison.h"
#include "keldorn-sql/eval/collated_comparison.h"
#include "keldorn-sql/executor/join/keys/cross_kind_index.h"
#include "keldorn-sql/executor/join/keys/join_keys.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// A probe's key values (the first four keys) as the typed index cast them, where only
// the probe is cast (an Integer or Text probe against build rows of one date/time kind):
// the cast the comparison makes, kept so that the re-check need not parse the probe
// again. A caller holds one across its probes; the lookup overwrites it.
using ProbeCasts = std::array<std::optional<Value>, 4>;

class JoinKeyIndex {
 public:
  static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;

  // The rows that may match a probe, in right-row order: a chain of the primary map,
  // a list held by a cross-kind map, or a list merged from several; or the decline.
  // `probe_cast`: the ProbeCasts the caller gave hold this probe's cast values.
  struct CandidateRows {
    std::uint32_t first = kEnd;
    std::span<const std::uint32_t> listed;
    std::vector<std::uint32_t> merged;
    bool probe_cast = false;
    bool from_list = false;
    bool from_merged = false;
    bool declined = false;
  };

  // Walks one probe's candidates: for (Walk w(index, c); !w.done(); w.advance()).
  class Walk {
   public:
    Walk(const JoinKeyIndex& index, const CandidateRows& rows);
    bool done() const { return row_ == kEnd; }
    std::uint32_t row() const { return row_; }
    void advance();

   private:
    const JoinKeyIndex& index_;
    std::span<const std::uint32_t> list_;
    std::size_t at_ = 0;
    bool chained_ = true;
    std::uint32_t row_ = kEnd;
  };

  // The fast lookup: the chain under the probe's key hash, or the decline.
  CandidateRows lookup_join_candidates(std::span<const Value> probe, const JoinKeySpec& spec) const;
  std::span<const std::uint8_t> kind_masks() const { return kind_masks_; }

 private:
  friend SqlResult<JoinKeyIndex> prepare_join_keys(std::span<const Row>, const JoinKeySpec&,
                                                   CancellationPoll&);
  friend SqlResult<CandidateRows> build_join_key_index(const JoinKeyIndex&, std::span<const Value>,
                                                       const JoinKeySpec&, std::span<const Row>,
                                                       CancellationPoll&, ProbeCasts*);
  struct Chain {
    std::uint32_t first = kEnd;
    std::uint32_t last = kEnd;
  };
  // Each slot is stored once under the lock and then published through its atomic,
  // which probes read without taking the lock.
  struct CrossKindSlots {
    std::mutex lock;
    std::shared_ptr<const TypedKeyIndex> typed;  // null when absent
    std::shared_ptr<const KeyColumnIndexes> columns;
    std::atomic<bool> typed_built{false};
    std::atomic<const TypedKeyIndex*> typed_published{nullptr};
    std::atomic<const KeyColumnIndexes*> columns_published{nullptr};
  };

  // Appends the row to the chain of rows under the hash, starting the chain if needed.
  void multimap_push(std::uint64_t hash, std::uint32_t row);

  std::vector<std::uint8_t> kind_masks_;
  std::unordered_map<std::uint64_t, Chain> chains_;
  std::vector<std::uint32_t> chain_next_;
  std::unique_ptr<CrossKindSlots> slots_ = std::make_unique<CrossKindSlots>();
};

// One poll step per right row; the flag is read once more at the end.
SqlResult<JoinKeyIndex> prepare_join_keys(std::span<const Row> right, const JoinKeySpec& spec,
                                          CancellationPoll& poll);

// The candidates of a probe that lookup_join_candidates declined, from the rows the
// index was prepared over; `casts`, when given, receives the probe's cast values where
// the typed index answers. Each walk that builds a structure polls once per row and
// once more at its end; an interrupted build stores nothing.
SqlResult<JoinKeyIndex::CandidateRows> build_join_key_index(
    const JoinKeyIndex& index, std::span<const Value> probe, const JoinKeySpec& spec,
    std::span<const Row> build, CancellationPoll& poll, ProbeCasts* casts = nullptr);

// lookup_join_candidates, then build_join_key_index on its decline.
SqlResult<JoinKeyIndex::CandidateRows> join_key_candidates(
    const JoinKeyIndex& index, std::span<const Value> probe, const JoinKeySpec& spec,
    std::span<const Row> build, CancellationPoll& poll, ProbeCasts* casts = nullptr);

// The re-check of one candidate: whether each key pair's values are equal under the
// comparison's rules (eval_collated_equality under the pair's collation). A key that
// `casts` (may be null) holds compares the probe's cast value, which is the comparison's
// own cast: an Integer or Text value meets a date/time one after its cast to that kind,
// whatever the collation.
inline SqlResult<bool> join_keys_equal(std::span<const Value> probe, std::span<const Value> build,
                                       const JoinKeySpec& spec, const ProbeCasts* casts) {
  const std::size_t n = std::min(spec.pairs.size(), spec.collations.size());
  for (std::size_t k = 0; k < n; ++k) {
    const Value& right = build[spec.pairs[k].right];
    if (casts != nullptr && k < casts->size() && (*casts)[k]) {
      if (!compare_cast_with_op(*(*casts)[k], BinaryOperator::Eq, right)) return false;
      continue;
    }
    auto eq = eval_collated_equality(probe[spec.pairs[k].left], right, spec.collations[k]);
    if (!eq) return std::unexpected(std::move(eq.error()));
    if (!*eq) return false;
  }
  return true;
}

}  // namespace keldorn::sql
