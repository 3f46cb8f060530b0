#include "keldorn-sql/executor/join/keys/join_key_hash.h"

#include <optional>

#include "keldorn-sql/executor/helpers/expression_collations.h"
#include "keldorn-sql/types/collation.h"
#include "keldorn-sql/types/interval.h"

namespace keldorn::sql {

void hash_key_value(const Value& v, std::uint8_t collation, ValueHasher& hasher) {
  if (v.tag() == ValueTag::Interval) {
    const __int128 length = interval_length(v.as_interval());
    hasher.write_u8(8);
    hasher.write_u64(static_cast<std::uint64_t>(length));
    hasher.write_u64(static_cast<std::uint64_t>(static_cast<unsigned __int128>(length) >> 64));
    return;
  }
  if (v.tag() == ValueTag::Array && contains_interval(v)) {
    hash_value(normalize_value_deep(v, 0), hasher);
    return;
  }
  if (v.tag() == ValueTag::Text && (collation == 1 || collation == 2)) {
    hash_value(normalize_key_value(v, static_cast<Collation>(collation)), hasher);
    return;
  }
  hash_value(v, hasher);
}

std::optional<std::uint64_t> join_key_hash(std::span<const Value> row, const JoinKeySpec& spec,
                                           bool build_side) {
  ValueHasher hasher(spec.pairs.size() * 0xf1357aea2e62a9c5ULL);
  const std::size_t n = std::min(spec.pairs.size(), spec.collations.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Value& v = row[build_side ? spec.pairs[i].right : spec.pairs[i].left];
    if (v.is_null()) return std::nullopt;
    hash_key_value(v, spec.collations[i], hasher);
  }
  return hasher.finish();
}

std::uint8_t join_kind_bit(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Integer:
      return 32;
    case ValueTag::Text:
      return 16;
    case ValueTag::Interval:
      return 8;
    case ValueTag::Timestamp:
      return 4;
    case ValueTag::Time:
      return 2;
    case ValueTag::Date:
      return 1;
    default:
      return 0;
  }
}

std::uint8_t join_conflicting_bits(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Integer:
    case ValueTag::Text:
      return 0x0F;
    case ValueTag::Time:
    case ValueTag::Interval:
      return 0x30;
    case ValueTag::Date:
      return 0x34;
    case ValueTag::Timestamp:
      return 0x31;
    default:
      return 0;
  }
}

}  // namespace keldorn::sql
