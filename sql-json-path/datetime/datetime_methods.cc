/*
 * Runs a path's datetime methods on the current item, which must be a JSON string, and yields a
 * sequence holding one datetime. eval_datetime_method is the entry: it handles the general method
 * itself, by template or by automatic recognition, and passes the typed ones on. Those recognise
 * the text, convert it when its kind differs from the method's, and round last, so rounding sees
 * the target kind. Between steps a value is carried as text with its kind. Converting between a
 * zoned and an unzoned kind fails unless the context allows zone use.
 */
#include <algorithm>
#include <limits>

#include "sql-json-path/datetime/datetime_calendar.h"
#include "sql-json-path/datetime/datetime_template.h"
#include "sql-json-path/datetime/iso_datetime.h"
#include "sql-json-path/eval/path_eval_steps.h"

namespace keldorn::json_path {

namespace {

using K = DatetimeKind;

// Returns a bare unexpected and not a PathResult, so functions and lambdas with different result
// types can all return it.
std::unexpected<PathEvalError> fail(PathErrorKind kind, std::string a = {}, std::string b = {}) {
  return std::unexpected(path_error(kind, std::move(a), std::move(b)));
}

// Rounds the seconds fraction to `precision` digits (0..6); a time may round up to
// 24:00:00.
PathResult<DatetimeValue> apply_time_precision(const DatetimeValue& v, int precision) {
  // Microseconds in one unit of the last kept digit: precision 6 leaves 1, precision 2 gives
  // 10'000 and precision 0 gives 1'000'000.
  std::int64_t step = 1;
  for (int i = precision; i < 6; ++i) step *= 10;
  auto invalid = [&] { return fail(PathErrorKind::InvalidDatetimeInput, v.text); };
  // Rounds half away from zero. Negative instants are mirrored first because % truncates toward
  // zero: with a step of 1'000'000, 1'500'000 becomes 2'000'000 and -1'500'000 becomes -2'000'000.
  auto round_instant = [&](std::int64_t x) {
    std::int64_t half = step / 2;
    if (x >= 0) return (x + half) - ((x + half) % step);
    return -((-x + half) - ((-x + half) % step));
  };
  switch (v.kind) {
    case K::Date:
      return v;
    case K::Time:
    case K::TimeTz: {
      std::string_view time = v.text;
      std::string offset;
      // A zoned time is rounded without its offset, which is cut off as text and put back
      // unchanged.
      if (v.kind == K::TimeTz) {
        auto split = split_offset(v.text);
        if (!split) return invalid();
        time = split->first;
        offset = std::string(std::string_view(v.text).substr(split->first.size()));
      }
      auto nanos = time_of_day_nanos(time);
      if (!nanos) return invalid();
      // The division drops anything below a microsecond. At precision 0, 23:59:59.7 is
      // 86'399'700'000 and rounds to 86'400'000'000, which is written as 24:00:00 and not wrapped
      // to 00:00:00.
      std::int64_t t = *nanos / 1000 + step / 2;
      t -= t % step;
      std::string text = t > kMicrosPerDay - 1 ? std::string("24:00:00") : format_time_text(t);
      return DatetimeValue{text + offset, v.kind};
    }
    case K::Timestamp: {
      auto micros = pg_timestamp_text_to_micros(v.text);
      if (!micros) return invalid();
      std::int64_t r = round_instant(*micros);
      // Rounding can push an instant past the end of the range, so the test comes after it; the
      // end itself is excluded.
      if (r < kMinTimestampMicros || r >= kEndTimestampMicros) return invalid();
      auto dt = pg_micros_to_datetime(r);
      if (!dt) return invalid();
      return DatetimeValue{format_timestamp_text(*dt), v.kind};
    }
    case K::TimestampTz: {
      auto split = split_offset(v.text);
      if (!split) return invalid();
      auto micros = timestamptz_text_to_micros(split->first, split->second);
      if (!micros) return invalid();
      // Rounding and the range test work on the UTC instant. The offset in seconds is added
      // afterwards, so that the text shows local time again in front of its old offset.
      std::int64_t r = round_instant(*micros);
      if (r < kMinTimestampMicros || r >= kEndTimestampMicros) return invalid();
      auto dt = pg_micros_to_datetime(r + static_cast<std::int64_t>(split->second) * 1'000'000);
      if (!dt) return invalid();
      return DatetimeValue{format_timestamp_text(*dt) +
                               std::string(std::string_view(v.text).substr(split->first.size())),
                           v.kind};
    }
  }
  return v;
}

// The method name shown in errors and the kind its result must have.
struct TypedMethod {
  std::string_view name;
  K target;
};

// The default stands for the zoned timestamp. The general datetime method would land there too, so
// eval_datetime_method takes it out before this is reached.
TypedMethod typed_method(AccessorKind kind) {
  switch (kind) {
    case AccessorKind::Date:
      return {"date", K::Date};
    case AccessorKind::Time:
      return {"time", K::Time};
    case AccessorKind::TimeTz:
      return {"time_tz", K::TimeTz};
    case AccessorKind::Timestamp:
      return {"timestamp", K::Timestamp};
    default:
      return {"timestamp_tz", K::TimestampTz};
  }
}

// Converts a recognised value to the method's kind; nullopt for a conversion that does
// not exist or whose text does not convert.
PathResult<std::optional<std::string>> convert(const EvalContext& ctx, const DatetimeValue& v,
                                               K target) {
  using Text = std::optional<std::string>;
  // Each conversion that needs permission asks for it before parsing, so a forbidden one reports
  // the zone error even if its text would not convert.
  auto need_zone = [&]() -> PathResult<void> {
    if (ctx.use_tz) return {};
    return fail(PathErrorKind::TimeZoneUsageRequired, std::string(datetime_kind_name(v.kind)),
                std::string(datetime_kind_name(target)));
  };
  // Dereferenced for every conversion, so ctx.zone must be set even where the zone is not
  // consulted.
  const sql::TimeZone& zone = *ctx.zone;
  switch (v.kind) {
    case K::Date:
      if (target == K::Timestamp) return Text(v.text + "T00:00:00");
      if (target == K::TimestampTz) {
        if (auto ok = need_zone(); !ok) return std::unexpected(ok.error());
        auto d = pg_date_from_text(v.text);
        if (!d) return Text();
        CalendarDateTime midnight{*d, 0};
        auto local = pg_instant(midnight);
        if (!local) return Text();
        // The offset is the one in force at that local midnight, so it can differ between dates in
        // one zone. Local minus offset gives UTC: at +02:00, midnight is 22:00 of the day before,
        // which can fall outside the range.
        std::int32_t offset = zone_offset_at_local(zone, midnight);
        std::int64_t utc = *local - static_cast<std::int64_t>(offset) * 1'000'000;
        if (utc < kMinTimestampMicros || utc >= kEndTimestampMicros) return Text();
        return Text(v.text + "T00:00:00" + format_offset(offset));
      }
      return Text();
    case K::Time:
      if (target == K::TimeTz) {
        if (auto ok = need_zone(); !ok) return std::unexpected(ok.error());
        auto nanos = time_of_day_nanos(v.text);
        if (!nanos) return Text();
        // A bare time has no date to look up an offset for, so the statement's date serves. 10957
        // is the number of days from 1970-01-01 to 2000-01-01.
        std::int64_t day = ctx.statement_date.days - 10957;
        std::int64_t micros = *nanos / 1000;
        // For the lookup, 24:00:00 is midnight of the next day; the result still keeps the text
        // 24:00:00.
        if (micros >= kMicrosPerDay) {
          ++day;
          micros = 0;
        }
        CalendarDateTime local{date_from_pg_day(day), micros};
        if (!date_in_range(local.date)) return Text();
        return Text(v.text + format_offset(zone_offset_at_local(zone, local)));
      }
      return Text();
    case K::TimeTz:
      if (target == K::Time) {
        if (auto ok = need_zone(); !ok) return std::unexpected(ok.error());
        auto split = split_offset(v.text);
        if (!split) return Text();
        // The offset is dropped without shifting the clock: 10:00:00+02:00 gives 10:00:00.
        return Text(std::string(split->first));
      }
      return Text();
    case K::Timestamp: {
      std::size_t t = v.text.find('T');
      if (target == K::Date || target == K::Time) {
        if (t == std::string::npos) return Text();
        return Text(target == K::Date ? v.text.substr(0, t) : v.text.substr(t + 1));
      }
      if (target == K::TimestampTz) {
        if (auto ok = need_zone(); !ok) return std::unexpected(ok.error());
        auto dt = parse_pg_timestamp_text(v.text);
        // The UTC value is computed only to see that the conversion succeeds; the result reuses
        // the local text.
        if (!dt || !local_timestamp_text_to_utc(zone, v.text)) return Text();
        return Text(v.text + format_offset(zone_offset_at_local(zone, *dt)));
      }
      return Text();
    }
    case K::TimestampTz: {
      {
        // Only the time with its zone's offset needs no permission.
        if (target != K::TimeTz) {
          if (auto ok = need_zone(); !ok) return std::unexpected(ok.error());
        }
        auto split = split_offset(v.text);
        if (!split) return Text();
        auto utc = timestamptz_text_to_micros(split->first, split->second);
        if (!utc) return Text();
        // The instant is moved to the context's zone before a part is taken: with that zone at
        // +02:00, 2024-01-01T23:00:00+00:00 gives the date 2024-01-02.
        auto local = utc_micros_to_local(*utc, zone);
        if (!local) return Text();
        switch (target) {
          case K::Date:
            return Text(format_date_text(local->local.date));
          case K::Time:
            return Text(format_time_text(local->local.time));
          case K::TimeTz:
            return Text(format_time_text(local->local.time) + format_offset(local->offset));
          case K::Timestamp:
            return Text(format_timestamp_text(local->local));
          default:
            return Text();
        }
      }
    }
  }
  return Text();
}

PathResult<PathSequence> typed_datetime_method(const EvalContext& ctx, const AccessorOp& op) {
  TypedMethod method = typed_method(op.kind);
  const PathItem& item = *ctx.current;
  if (item.is_datetime() || !item.json().is_string()) {
    return fail(PathErrorKind::MethodNeedsString, std::string(method.name));
  }
  std::optional<int> precision;
  if (op.precision) {
    // Checked before the text is parsed, so a bad precision is reported ahead of a bad text.
    // Values beyond 32 bits are an error; the rest are clamped, so -3 acts as 0 and 9 as 6.
    if (*op.precision < std::numeric_limits<std::int32_t>::min() ||
        *op.precision > std::numeric_limits<std::int32_t>::max()) {
      return fail(PathErrorKind::TimePrecisionNotInteger, std::string(method.name));
    }
    precision = static_cast<int>(std::clamp<std::int64_t>(*op.precision, 0, 6));
  }
  const std::string& text = item.json().as_string();
  auto not_recognized = [&] {
    return fail(PathErrorKind::KindFormatNotRecognized, std::string(method.name), text);
  };
  auto recognised = parse_datetime_auto(text);
  if (!recognised) return not_recognized();
  DatetimeValue value = std::move(*recognised);
  if (value.kind != method.target) {
    auto converted = convert(ctx, value, method.target);
    if (!converted) return std::unexpected(std::move(converted.error()));
    // A conversion that yields nothing gives the same error as an unrecognised text, quoting the
    // original string.
    if (!*converted) return not_recognized();
    value = DatetimeValue{std::move(**converted), method.target};
  }
  if (precision) {
    auto rounded = apply_time_precision(value, *precision);
    if (!rounded) return std::unexpected(std::move(rounded.error()));
    value = std::move(*rounded);
  }
  PathSequence out;
  out.push_back(PathItem::datetime(std::move(value)));
  return out;
}

}  // namespace

PathResult<PathSequence> eval_datetime_method(const EvalContext& ctx, const AccessorOp& op) {
  if (op.kind != AccessorKind::Datetime) return typed_datetime_method(ctx, op);
  const PathItem& item = *ctx.current;
  if (item.is_datetime() || !item.json().is_string())
    return fail(PathErrorKind::DatetimeNeedsString);
  auto value = op.text ? parse_datetime_template(item.json().as_string(), *op.text)
                       : parse_datetime_auto(item.json().as_string());
  // The parser's own error is passed on here, while the typed methods replace it with one that
  // names the method.
  if (!value) return std::unexpected(std::move(value.error()));
  PathSequence out;
  out.push_back(PathItem::datetime(std::move(*value)));
  return out;
}

}  // namespace keldorn::json_path
