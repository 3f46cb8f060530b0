/*
 * Classifies encoded REAL keys as NaN or not and works out which extra walks a range needs to
 * reach the NaNs. A caller derives the walks from its bounds, then builds a start key for each
 * side that is set.
 */
#include "keldorn-sql/executor/helpers/nan_key_walks.h"

#include <cmath>

#include "keldorn-sql/encoding/key_encoder.h"

namespace keldorn::sql {

namespace {

// The encoded bodies of -infinity and +infinity: every NaN lies outside them.
constexpr std::uint64_t kNegativeInfinity = 0x000FFFFFFFFFFFFFull;
// A body is compared as an unsigned integer: 0xFFF0000000000001 is one past +infinity, so it is
// the first NaN of the upper side.
constexpr std::uint64_t kPositiveInfinity = 0xFFF0000000000000ull;

}  // namespace

NanSide nan_side(std::span<const std::uint8_t> part) {
  // One tag byte and eight body bytes are needed; a shorter part is None and is never read past
  // its end.
  if (part.size() < 9 || part[0] != key_tag::kReal) return NanSide::None;
  std::uint64_t body = 0;
  for (std::size_t i = 1; i < 9; ++i) body = (body << 8) | part[i];
  if (body > kPositiveInfinity) return NanSide::Above;
  if (body < kNegativeInfinity) return NanSide::Below;
  return NanSide::None;
}

bool is_nan_value(const Value& value) {
  return value.tag() == ValueTag::Real && std::isnan(value.as_real());
}

bool bounds_refuse_nan(std::span<const RangeBound> bounds) {
  for (const RangeBound& bound : bounds) {
    if (bound.op == BinaryOperator::Lt || bound.op == BinaryOperator::Gt) return true;
  }
  return false;
}

// For x >= 5 only `below` is set, since a walk upwards from 5 already reaches the upper NaNs; with
// x <= 9 added both are set. One strict bound leaves both false.
NanWalks nan_walks(std::span<const RangeBound> bounds, bool real_part) {
  NanWalks walks;
  if (!real_part || bounds_refuse_nan(bounds)) return walks;
  for (const RangeBound& bound : bounds) {
    if (bound.op == BinaryOperator::GtEq) walks.below = true;
    if (bound.op == BinaryOperator::LtEq) walks.above = true;
  }
  return walks;
}

bool real_column(const TableSchema& table, std::uint16_t position) {
  return position < table.columns.size() && table.columns[position].data_type.tag == ValueTag::Real;
}

bool has_real_primary_key(const TableSchema& table) {
  return table.primary_key.size() == 1 && real_column(table, table.primary_key[0]);
}

// Below needs only the tag, because a bare tag sorts before every key that extends it; Above
// appends its body high byte first.
std::vector<std::uint8_t> nan_walk_start(std::span<const std::uint8_t> prefix, NanSide side) {
  std::vector<std::uint8_t> start(prefix.begin(), prefix.end());
  start.push_back(key_tag::kReal);
  if (side == NanSide::Above) {
    const std::uint64_t body = kPositiveInfinity + 1;
    for (int shift = 56; shift >= 0; shift -= 8) {
      start.push_back(static_cast<std::uint8_t>(body >> shift));
    }
  }
  return start;
}

}  // namespace keldorn::sql
