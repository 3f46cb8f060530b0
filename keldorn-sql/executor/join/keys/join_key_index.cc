#include "keldorn-sql/executor/join/keys/join_key_index.h"

#include "keldorn-sql/eval/collated_comparison.h"
#include "keldorn-sql/executor/join/keys/join_key_hash.h"

namespace keldorn::sql {

void JoinKeyIndex::multimap_push(std::uint64_t hash, std::uint32_t row) {
  Chain& chain = chains_[hash];
  if (chain.first == kEnd) {
    chain.first = row;
  } else {
    chain_next_[chain.last] = row;
  }
  chain.last = row;
}

SqlResult<JoinKeyIndex> prepare_join_keys(std::span<const Row> right, const JoinKeySpec& spec,
                                          CancellationPoll& poll) {
  JoinKeyIndex index;
  const std::size_t keys = std::min(spec.pairs.size(), spec.collations.size());
  index.kind_masks_.assign(keys, 0);
  index.chain_next_.assign(right.size(), JoinKeyIndex::kEnd);
  index.all_next_.assign(right.size(), JoinKeyIndex::kEnd);
  index.chains_.reserve(right.size());
  std::uint32_t all_last = JoinKeyIndex::kEnd;
  for (std::size_t r = 0; r < right.size(); ++r) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    const auto hash = hash_join_key(right[r], spec, true);
    if (!hash) continue;
    const auto row = static_cast<std::uint32_t>(r);
    index.multimap_push(*hash, row);
    if (all_last == JoinKeyIndex::kEnd) {
      index.all_first_ = row;
    } else {
      index.all_next_[all_last] = row;
    }
    all_last = row;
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
  c.index = this;
  bool conflict = false;
  for (std::size_t k = 0; k < kind_masks_.size(); ++k) {
    const Value& v = probe[spec.pairs[k].left];
    if (v.is_null()) return c;
    if ((kind_masks_[k] & join_conflicting_bits(v)) != 0) conflict = true;
  }
  if (conflict) {
    c.every_indexed_row = true;
    c.first = all_first_;
    return c;
  }
  const auto hash = hash_join_key(probe, spec, false);
  if (!hash) return c;
  if (auto it = chains_.find(*hash); it != chains_.end()) c.first = it->second.first;
  return c;
}

}  // namespace keldorn::sql
