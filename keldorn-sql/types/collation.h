// Text collations and the normalisation of values under a collation. A collation is
// one byte; bytes other than the four named ones behave as Binary. IntervalLength is
// internal (never written in SQL): intervals of the same length become one key.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

enum class Collation : std::uint8_t {
  Binary = 0,
  NoCase = 1,
  Rtrim = 2,
  IntervalLength = 3,
};

// Stored where a collation is optional and absent.
inline constexpr std::uint8_t kNoCollationByte = 255;

// Text under a collation. NoCase folds only ASCII A-Z; Rtrim ignores trailing
// U+0020 spaces. Allocates nothing.
std::weak_ordering compare_text_collated(Collation collation, std::string_view a,
                                         std::string_view b) noexcept;

// The text as keys hold it under the collation: NoCase lowers A-Z, Rtrim drops the
// trailing spaces, every other collation keeps it. Returns a view into `text` when the
// collation leaves it as it is (or only shortens it), else into `scratch`.
std::string_view fold_text(Collation collation, std::string_view text, std::string& scratch);

// The representative of the value's equivalence class under the collation: folded
// Text, and under IntervalLength an interval whose fields are the canonical split of
// its length (everything in micros when it fits 64 bits). Other values are returned
// unchanged.
Value normalize_key_value(const Value& v, Collation collation);

// The canonical fields of an interval's length (the IntervalLength normalisation).
Interval normalize_interval_length(Interval iv) noexcept;

}  // namespace keldorn::sql
