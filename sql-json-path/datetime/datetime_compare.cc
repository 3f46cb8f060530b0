/*
 * Orders two datetime values of a path expression. An empty Order means they cannot be compared,
 * through unreadable text or unrelated kinds, while an error means the comparison needs time zone
 * use that the context does not allow. Equal kinds are settled first, then a date against a
 * timestamp by plain fields. The remaining pairs are turned into UTC keys, by time_key for times
 * of day and instant_key for the rest.
 */
#include "sql-json-path/datetime/datetime_compare.h"

#include "sql-json-path/datetime/datetime_calendar.h"
#include "sql-json-path/datetime/iso_datetime.h"

namespace keldorn::json_path {

namespace {

using Order = std::optional<std::strong_ordering>;
using K = DatetimeKind;

bool is_zoned(K k) {
  return k == K::TimeTz || k == K::TimestampTz;
}
bool is_time(K k) {
  return k == K::Time || k == K::TimeTz;
}

// A time of day with its offset: (nanoseconds, offset nanoseconds).
std::optional<std::pair<__int128, __int128>> time_key(const EvalContext& ctx,
                                                      const DatetimeValue& v) {
  if (v.kind == K::TimeTz) {
    auto split = split_offset(v.text);
    if (!split) return std::nullopt;
    auto t = time_of_day_nanos(split->first);
    if (!t) return std::nullopt;
    return std::pair<__int128, __int128>{*t, static_cast<__int128>(split->second) * 1'000'000'000};
  }
  auto t = time_of_day_nanos(v.text);
  if (!t) return std::nullopt;
  // A plain time takes the session zone's offset on the statement's date, since the offset can
  // differ from day to day. The subtraction moves the day count from 1970 to 2000.
  std::int64_t day = ctx.statement_date.days - 10957;
  std::int64_t micros = *t / 1000;
  // 24:00:00 looks up its offset at the next day's midnight, while the key keeps the full 24
  // hours.
  if (micros >= kMicrosPerDay) {
    ++day;
    micros = 0;
  }
  CalendarDateTime local{date_from_pg_day(day), micros};
  if (!date_in_range(local.date)) return std::nullopt;
  std::int32_t offset = zone_offset_at_local(*ctx.zone, local);
  return std::pair<__int128, __int128>{*t, static_cast<__int128>(offset) * 1'000'000'000};
}

// UTC times are not wrapped into one day: 01:00+02:00 counts as -1 hour and sorts before
// 00:00+00:00. 12:00+02:00 and 11:00+01:00 are both 10:00 UTC, so the offset decides and
// 12:00+02:00 is less.
Order compare_time_keys(const std::pair<__int128, __int128>& a,
                        const std::pair<__int128, __int128>& b) {
  __int128 ua = a.first - a.second;
  __int128 ub = b.first - b.second;
  if (ua != ub) return ua < ub ? std::strong_ordering::less : std::strong_ordering::greater;
  // The larger offset is the smaller value.
  if (a.second == b.second) return std::strong_ordering::equal;
  return a.second > b.second ? std::strong_ordering::less : std::strong_ordering::greater;
}

// The UTC instant of a date, timestamp (local in the session zone) or timestamptz.
std::optional<__int128> instant_key(const EvalContext& ctx, const DatetimeValue& v) {
  switch (v.kind) {
    case K::Date: {
      auto d = pg_date_from_text(v.text);
      if (!d) return std::nullopt;
      CalendarDateTime midnight{*d, 0};
      // Bypasses pg_instant, so dates beyond the timestamp range still get a key; this is why keys
      // have 128 bits. In a zone at +02:00, 2024-01-01 becomes 2023-12-31T22:00 UTC.
      return static_cast<__int128>(pg_day_number(*d)) * kMicrosPerDay -
             static_cast<__int128>(zone_offset_at_local(*ctx.zone, midnight)) * 1'000'000;
    }
    case K::Timestamp: {
      auto utc = local_timestamp_text_to_utc(*ctx.zone, v.text);
      if (!utc) return std::nullopt;
      return *utc;
    }
    case K::TimestampTz: {
      auto split = split_offset(v.text);
      if (!split) return std::nullopt;
      auto utc = timestamptz_text_to_micros(split->first, split->second);
      if (!utc) return std::nullopt;
      return *utc;
    }
    default:
      return std::nullopt;
  }
}

// Needs only operator<, so it serves text, 128-bit keys and tuples, which compare field by field
// from the left.
template <typename T>
Order order_of(const T& a, const T& b) {
  return a < b   ? std::strong_ordering::less
         : b < a ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

// A date gets time 0 and so equals a timestamp at its midnight. Comparing fields instead of
// microseconds also lets a date such as 300000-01-01 be ordered against a timestamp.
std::optional<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>> timestamp_fields(
    const DatetimeValue& v) {
  if (v.kind == K::Date) {
    auto d = parse_pg_date_text(v.text);
    if (!d) return std::nullopt;
    return std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>{d->year, d->month,
                                                                              d->day, 0};
  }
  auto dt = parse_pg_timestamp_text(v.text);
  if (!dt) return std::nullopt;
  return std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>{
      dt->date.year, dt->date.month, dt->date.day, dt->time};
}

}  // namespace

PathResult<Order> compare_datetimes(const EvalContext& ctx, const DatetimeValue& l,
                                    const DatetimeValue& r) {
  if (l.kind == r.kind) {
    switch (l.kind) {
      case K::Date: {
        auto a = parse_pg_date_text(l.text);
        auto b = parse_pg_date_text(r.text);
        if (!a || !b || !date_in_range(*a) || !date_in_range(*b)) return Order();
        // Compared as numbers, because text order would put 10000-01-01 before 9999-12-31.
        return order_of(std::tuple{a->year, a->month, a->day},
                        std::tuple{b->year, b->month, b->day});
      }
      case K::Time:
        // Text order matches time order only while both texts have two-digit fields and no
        // trailing zeros in the fraction, as format_time_text writes them. 10:00:00 is a prefix of
        // 10:00:00.5 and sorts first.
        return order_of(l.text, r.text);
      case K::TimeTz: {
        // Both values carry their own offset, so neither the session zone nor use_tz matters here.
        auto a = time_key(ctx, l);
        auto b = time_key(ctx, r);
        if (!a || !b) return Order();
        return compare_time_keys(*a, *b);
      }
      case K::Timestamp: {
        auto a = timestamp_fields(l);
        auto b = timestamp_fields(r);
        if (!a || !b) return Order();
        return order_of(*a, *b);
      }
      case K::TimestampTz: {
        auto a = instant_key(ctx, l);
        auto b = instant_key(ctx, r);
        if (!a || !b) return Order();
        return order_of(*a, *b);
      }
    }
  }
  if (!is_zoned(l.kind) && !is_zoned(r.kind)) {
    // The kinds differ by now, so a time here faces a date or a timestamp and has no order against
    // it.
    if (is_time(l.kind) || is_time(r.kind)) return Order();
    // A date and a timestamp: the date at midnight.
    auto a = timestamp_fields(l);
    auto b = timestamp_fields(r);
    if (!a || !b) return Order();
    return order_of(*a, *b);
  }
  // Tested before the mismatch of times and dates below, so without use_tz a time against a
  // timestamptz is an error, not an empty order.
  if (!ctx.use_tz) {
    K zoned = is_zoned(l.kind) ? l.kind : r.kind;
    K other = is_zoned(l.kind) ? r.kind : l.kind;
    bool both_times = is_time(zoned) && is_time(other);
    return std::unexpected(
        path_error(PathErrorKind::TimeZoneUsageRequired, std::string(datetime_kind_name(other)),
                   both_times ? std::string(datetime_kind_name(zoned)) : "timestamptz"));
  }
  bool l_time = is_time(l.kind);
  bool r_time = is_time(r.kind);
  if (l_time != r_time) return Order();
  // With the session at +01:00, time 12:00:00 is 11:00 UTC and so greater than 12:00:00+02:00,
  // which is 10:00 UTC.
  if (l_time) {
    auto a = time_key(ctx, l);
    auto b = time_key(ctx, r);
    if (!a || !b) return Order();
    return compare_time_keys(*a, *b);
  }
  auto a = instant_key(ctx, l);
  auto b = instant_key(ctx, r);
  if (!a || !b) return Order();
  return order_of(*a, *b);
}

}  // namespace keldorn::json_path
