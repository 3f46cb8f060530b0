/*
 * Normalises an interval's fields in two moves: whole units go up into the next larger field, then
 * one unit is borrowed back where the signs disagree. Division truncates toward zero, so a
 * remainder keeps its field's sign and is smaller than one unit, which makes a single borrow
 * enough. Timestamp subtraction works on civil dates instead, taking the size of the difference
 * first and applying the sign at the end.
 */
#include "keldorn-sql/datetime/interval_justify.h"

#include <limits>

#include "keldorn-sql/datetime/civil_calendar.h"
#include "keldorn-sql/datetime/temporal_kinds.h"

namespace keldorn::sql {

namespace {

constexpr std::int32_t kDaysPerMonth = 30;

SqlError out_of_range() {
  return SqlError::invalid_value("interval out of range");
}

// Leaves months untouched when the sum does not fit. The callers pass a quotient of a 32-bit day
// count, so the 64-bit sum itself cannot overflow.
bool add_months(std::int32_t& months, std::int64_t more) {
  const std::int64_t sum = static_cast<std::int64_t>(months) + more;
  if (sum < std::numeric_limits<std::int32_t>::min() ||
      sum > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  months = static_cast<std::int32_t>(sum);
  return true;
}

}  // namespace

SqlResult<Interval> justify_days(Interval iv) {
  if (!add_months(iv.months, iv.days / kDaysPerMonth)) return std::unexpected(out_of_range());
  iv.days %= kDaysPerMonth;
  // With 1 month and -5 days the borrow gives 0 months and 25 days. A zero in either field needs
  // no borrow.
  if (iv.days < 0 && iv.months > 0) {
    iv.days += kDaysPerMonth;
    --iv.months;
  } else if (iv.days > 0 && iv.months < 0) {
    iv.days -= kDaysPerMonth;
    ++iv.months;
  }
  return iv;
}

SqlResult<Interval> justify_hours(Interval iv) {
  const std::int64_t days = static_cast<std::int64_t>(iv.days) + iv.micros / kMicrosPerDay;
  if (days < std::numeric_limits<std::int32_t>::min() ||
      days > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(out_of_range());
  }
  iv.days = static_cast<std::int32_t>(days);
  iv.micros %= kMicrosPerDay;
  if (iv.micros < 0 && iv.days > 0) {
    iv.micros += kMicrosPerDay;
    --iv.days;
  } else if (iv.micros > 0 && iv.days < 0) {
    iv.micros -= kMicrosPerDay;
    ++iv.days;
  }
  return iv;
}

SqlResult<Interval> justify_interval(Interval iv) {
  // Only days and micros of the same sign can push the day sum past 32 bits, so whole months leave
  // the days first in that case.
  if ((iv.days > 0 && iv.micros > 0) || (iv.days < 0 && iv.micros < 0)) {
    if (!add_months(iv.months, iv.days / kDaysPerMonth)) return std::unexpected(out_of_range());
    iv.days %= kDaysPerMonth;
  }
  // After the step above, or with opposite signs, the sum stays within 32 bits.
  iv.days = static_cast<std::int32_t>(iv.days + iv.micros / kMicrosPerDay);
  iv.micros %= kMicrosPerDay;
  if (!add_months(iv.months, iv.days / kDaysPerMonth)) return std::unexpected(out_of_range());
  iv.days %= kDaysPerMonth;
  // When days are zero, micros decide the sign: 1 month and -1 hour become 30 days and -1 hour,
  // which the next step turns into 29 days and 23 hours.
  if (iv.months > 0 && (iv.days < 0 || (iv.days == 0 && iv.micros < 0))) {
    iv.days += kDaysPerMonth;
    --iv.months;
  } else if (iv.months < 0 && (iv.days > 0 || (iv.days == 0 && iv.micros > 0))) {
    iv.days -= kDaysPerMonth;
    ++iv.months;
  }
  if (iv.days > 0 && iv.micros < 0) {
    iv.micros += kMicrosPerDay;
    --iv.days;
  } else if (iv.days < 0 && iv.micros > 0) {
    iv.micros -= kMicrosPerDay;
    ++iv.days;
  }
  return iv;
}

SqlResult<Interval> subtract_timestamps(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (a == kMin || a == kMax || b == kMin || b == kMax) {
    return std::unexpected(SqlError::invalid_value("cannot subtract infinite timestamps"));
  }
  const std::int64_t day_a = temporal::floor_div(a, kMicrosPerDay);
  const std::int64_t day_b = temporal::floor_div(b, kMicrosPerDay);
  const std::int64_t time_a = a - day_a * kMicrosPerDay;
  const std::int64_t time_b = b - day_b * kMicrosPerDay;
  const CivilDate ca = civil_from_days(day_a);
  const CivilDate cb = civil_from_days(day_b);
  const std::int64_t s = a >= b ? 1 : -1;
  const CivilDate& earlier = s > 0 ? cb : ca;
  // Multiplying by s makes every difference later minus earlier, so the borrows below work the
  // same for both argument orders.
  std::int64_t dt = (time_a - time_b) * s;
  std::int64_t dd = (static_cast<std::int64_t>(ca.day) - cb.day) * s;
  std::int64_t dm = (static_cast<std::int64_t>(ca.month) - cb.month) * s;
  std::int64_t dy = (ca.year - cb.year) * s;
  if (dt < 0) {
    dt += kMicrosPerDay;
    dd -= 1;
  }
  // Borrowed days use the length of the earlier date's month: 2024-03-01 minus 2024-01-31 starts
  // as 2 months and -30 days, and January's 31 days make it 1 month and 1 day.
  const std::int64_t month_length = days_in_month(earlier.year, earlier.month);
  while (dd < 0) {
    dd += month_length;
    dm -= 1;
  }
  while (dm < 0) {
    dm += 12;
    dy -= 1;
  }
  const std::int64_t months = (dy * 12 + dm) * s;
  if (months < std::numeric_limits<std::int32_t>::min() ||
      months > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(out_of_range());
  }
  return Interval{static_cast<std::int32_t>(months), static_cast<std::int32_t>(dd * s), dt * s};
}

}  // namespace keldorn::sql
