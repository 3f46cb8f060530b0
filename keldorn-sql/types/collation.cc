/*
 * Compares text under a collation and rewrites values into the form keys hold. Comparing and
 * folding share the same trimming and ASCII lowering, so two texts compare equal exactly when
 * their folded forms have the same bytes. Key normalisation chooses by the value's tag between
 * folding text and splitting an interval's length, and returns other values unchanged.
 */
#include "keldorn-sql/types/collation.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "keldorn-base/ascii.h"

namespace keldorn::sql {

namespace {

std::weak_ordering compare_binary(std::string_view a, std::string_view b) noexcept {
  std::size_t common = std::min(a.size(), b.size());
  // An empty view may hold a null pointer, which memcmp must not receive even for zero bytes.
  int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.size() <=> b.size();
}

std::string_view strip_trailing_spaces(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') --end;
  return s.substr(0, end);
}

// Floor division for 128-bit values with a positive divisor.
__int128 floor_div(__int128 a, __int128 d) {
  __int128 q = a / d;
  // Division truncates toward zero, so an inexact negative quotient is one too high: -1 / 30 gives
  // 0 and becomes -1.
  if ((a % d) != 0 && a < 0) --q;
  return q;
}

}  // namespace

std::weak_ordering compare_text_collated(Collation collation, std::string_view a,
                                         std::string_view b) noexcept {
  switch (collation) {
    case Collation::NoCase: {
      // Folding touches only single-byte ASCII letters, and UTF-8 byte order is code
      // point order, so a folded bytewise walk compares the folded code points.
      std::size_t common = std::min(a.size(), b.size());
      for (std::size_t i = 0; i < common; ++i) {
        // Compared as unsigned bytes, since a signed char would sort bytes from 0x80 up before
        // ASCII.
        auto x = static_cast<std::uint8_t>(base::ascii_lower(a[i]));
        auto y = static_cast<std::uint8_t>(base::ascii_lower(b[i]));
        if (x != y) return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
      }
      return a.size() <=> b.size();
    }
    case Collation::Rtrim:
      return compare_binary(strip_trailing_spaces(a), strip_trailing_spaces(b));
    default:
      return compare_binary(a, b);
  }
}

std::string_view fold_text(Collation collation, std::string_view text, std::string& scratch) {
  switch (collation) {
    case Collation::NoCase: {
      if (!base::has_ascii_upper(text)) return text;
      scratch.assign(text);
      for (char& c : scratch) c = base::ascii_lower(c);
      return scratch;
    }
    case Collation::Rtrim:
      return strip_trailing_spaces(text);
    default:
      return text;
  }
}

Interval normalize_interval_length(Interval iv) noexcept {
  constexpr __int128 kDay = kMicrosPerDay;
  constexpr __int128 kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr __int128 kI64Min = std::numeric_limits<std::int64_t>::min();
  const __int128 total = interval_length(iv);
  if (total >= kI64Min && total <= kI64Max) {
    return Interval{0, 0, static_cast<std::int64_t>(total)};
  }
  // Too long for micros alone: keep as many whole days in micros as fit, then split
  // the remaining days into months of 30 days.
  const __int128 q = floor_div(total, kDay);
  const __int128 r = total - q * kDay;
  // The room for whole days is measured with r already set aside, so the micros below stay within
  // 64 bits. A total of 2^63 gives q = 106751991 and r = 14454775808; only 106751990 days fit, so
  // e = 1 and the result has 0 months and 1 day.
  const __int128 whole_days_in_micros =
      total > 0 ? floor_div(kI64Max - r, kDay) : -floor_div(r - kI64Min, kDay);
  const __int128 e = q - whole_days_in_micros;
  __int128 months = floor_div(e, 30);
  // Unclamped months leave 0 to 29 days, for negative lengths too; clamped months leave the excess
  // in days, so the length is kept.
  months = std::clamp<__int128>(months, std::numeric_limits<std::int32_t>::min(),
                                std::numeric_limits<std::int32_t>::max());
  const __int128 days = e - 30 * months;
  const __int128 micros = whole_days_in_micros * kDay + r;
  return Interval{static_cast<std::int32_t>(months), static_cast<std::int32_t>(days),
                  static_cast<std::int64_t>(micros)};
}

Value normalize_key_value(const Value& v, Collation collation) {
  if (v.tag() == ValueTag::Text) {
    if (collation != Collation::NoCase && collation != Collation::Rtrim) return v;
    std::string scratch;
    auto folded = fold_text(collation, v.as_text(), scratch);
    // Both checks are needed: Rtrim keeps the data pointer but may shorten, while NoCase keeps the
    // size but may move to scratch.
    if (folded.size() == v.as_text().size() && folded.data() == v.as_text().data()) return v;
    return Value::text(folded);
  }
  if (v.tag() == ValueTag::Interval && collation == Collation::IntervalLength) {
    return Value::interval(normalize_interval_length(v.as_interval()));
  }
  return v;
}

}  // namespace keldorn::sql
