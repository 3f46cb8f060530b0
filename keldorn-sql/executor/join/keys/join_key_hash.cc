/*
 * Runs build and probe rows through one routine, with the same seed and pair order, so that equal
 * keys get equal hashes, and tells which build kinds make hashing insufficient for a probe value.
 */
#include "keldorn-sql/executor/join/keys/join_key_hash.h"

#include <optional>

#include "keldorn-sql/types/collated_key.h"

namespace keldorn::sql {

std::optional<std::uint64_t> hash_join_key(std::span<const Value> row, const JoinKeySpec& spec,
                                           bool build_side) {
  ValueHasher hasher(spec.pairs.size() * 0xf1357aea2e62a9c5ULL);
  const std::size_t n = std::min(spec.pairs.size(), spec.collations.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Value& v = row[build_side ? spec.pairs[i].right : spec.pairs[i].left];
    if (matches_nothing(v)) return std::nullopt;
    hash_key_value(v, spec.collations[i], hasher);
  }
  return hasher.finish();
}

std::uint8_t join_conflicting_bits(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Integer:
    case ValueTag::Text:
      return 0x0F;
    case ValueTag::Time:
    case ValueTag::Interval:
      return 0x30;
    // Date adds 0x04 and Timestamp 0x01 to the shared 0x30, because these two can also equal each
    // other through a cast.
    case ValueTag::Date:
      return 0x34;
    case ValueTag::Timestamp:
      return 0x31;
    default:
      return 0;
  }
}

}  // namespace keldorn::sql
