/*
 * Builds the hash index over the right rows and answers probes from it. Preparation chains the row
 * numbers under each key hash and gathers the kinds seen per key; a lookup first tests those
 * kinds, then either declines or returns the head of a chain, which Walk follows. Equal hashes
 * only make candidates, so the keys themselves must still be compared.
 */
#include "keldorn-sql/executor/join/keys/join_key_index.h"

#include "keldorn-sql/eval/collated_comparison.h"
#include "keldorn-sql/executor/join/keys/join_key_hash.h"

namespace keldorn::sql {

void JoinKeyIndex::multimap_push(std::uint64_t hash, std::uint32_t row) {
  // Rows must arrive in ascending order, since each goes to the tail. Rows 0, 2 and 5 under one
  // hash give first 0, links from 0 to 2 and 2 to 5, and last 5, whose link stays kEnd.
  Chain& chain = chains_[hash];
  if (chain.first == kEnd) {
    chain.first = row;
  } else {
    chain_next_[chain.last] = row;
  }
  chain.last = row;
}

JoinKeyIndex::Walk::Walk(const JoinKeyIndex& index, const CandidateRows& rows) : index_(index) {
  if (rows.from_list || rows.from_merged) {
    chained_ = false;
    // The span may point into `rows.merged`, so the candidates must outlive the walk.
    list_ = rows.from_merged ? std::span<const std::uint32_t>(rows.merged) : rows.listed;
    row_ = list_.empty() ? kEnd : list_[0];
  } else {
    row_ = rows.first;
  }
}

void JoinKeyIndex::Walk::advance() {
  if (chained_) {
    row_ = index_.chain_next_[row_];
  } else {
    row_ = ++at_ < list_.size() ? list_[at_] : kEnd;
  }
}

SqlResult<JoinKeyIndex> prepare_join_keys(std::span<const Row> right, const JoinKeySpec& spec,
                                          CancellationPoll& poll) {
  JoinKeyIndex index;
  const std::size_t keys = std::min(spec.pairs.size(), spec.collations.size());
  index.kind_masks_.assign(keys, 0);
  index.chain_next_.assign(right.size(), JoinKeyIndex::kEnd);
  index.chains_.reserve(right.size());
  for (std::size_t r = 0; r < right.size(); ++r) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    const auto hash = hash_join_key(right[r], spec, true);
    // A skipped row leaves the kind masks alone too, so it cannot make a probe decline.
    if (!hash) continue;
    index.multimap_push(*hash, static_cast<std::uint32_t>(r));
    for (std::size_t k = 0; k < keys; ++k) {
      index.kind_masks_[k] |=
          static_cast<std::uint8_t>(kind_family_bit(right[r][spec.pairs[k].right]));
    }
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return index;
}

JoinKeyIndex::CandidateRows JoinKeyIndex::lookup_join_candidates(std::span<const Value> probe,
                                                                 const JoinKeySpec& spec) const {
  CandidateRows c;
  bool conflict = false;
  for (std::size_t k = 0; k < kind_masks_.size(); ++k) {
    const Value& v = probe[spec.pairs[k].left];
    // A NULL in any key ends the lookup with no candidates, not a decline, even when an earlier
    // key conflicted.
    if (v.is_null()) return c;
    if ((kind_masks_[k] & join_conflicting_bits(v)) != 0) conflict = true;
  }
  if (conflict) {
    c.declined = true;
    return c;
  }
  const auto hash = hash_join_key(probe, spec, false);
  if (!hash) return c;
  if (auto it = chains_.find(*hash); it != chains_.end()) c.first = it->second.first;
  return c;
}

SqlResult<JoinKeyIndex::CandidateRows> join_key_candidates(
    const JoinKeyIndex& index, std::span<const Value> probe, const JoinKeySpec& spec,
    std::span<const Row> build, CancellationPoll& poll, ProbeCasts* casts) {
  JoinKeyIndex::CandidateRows c = index.lookup_join_candidates(probe, spec);
  if (!c.declined) return c;
  return build_join_key_index(index, probe, spec, build, poll, casts);
}

}  // namespace keldorn::sql
