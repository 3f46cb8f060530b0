/*
 * Implements the zones whose offset is the same at every instant, and hands them out as shared
 * handles.
 */
#include "keldorn-sql/datetime/time_zone.h"

#include <fmt/format.h>

namespace keldorn::sql {

namespace {

class FixedTimeZone final : public TimeZone {
 public:
  explicit FixedTimeZone(FixedOffsetZone zone) : zone_(zone) {}
  // Both arguments are ignored because the offset does not depend on the instant.
  std::int32_t utc_offset_seconds(std::int64_t, std::uint32_t) const override {
    return zone_.offset_seconds;
  }
  std::int64_t utc_seconds_of_local(std::int64_t local_seconds) const override {
    // East is positive, so local time runs ahead: 05:30 local at +05:30 (19800 s) is 00:00 UTC.
    return local_seconds - zone_.offset_seconds;
  }
  std::string name() const override {
    return zone_.offset_seconds == 0 ? std::string("UTC") : format_utc_offset(zone_.offset_seconds);
  }

 private:
  FixedOffsetZone zone_;
};

}  // namespace

TimeZoneHandle utc_time_zone() {
  // Built once, on the first call, and shared by later callers; initialisation of a local static
  // is thread-safe.
  static const TimeZoneHandle zone = std::make_shared<FixedTimeZone>(FixedOffsetZone{0});
  return zone;
}

TimeZoneHandle fixed_offset_time_zone(FixedOffsetZone zone) {
  // A zero offset reuses the shared UTC handle; other offsets allocate a new zone per call.
  if (zone.offset_seconds == 0) return utc_time_zone();
  return std::make_shared<FixedTimeZone>(zone);
}

std::string zoned_range_error_text(std::int64_t micros) {
  return fmt::format(
      "instant {} is outside the supported range -9999-01-02 01:59:59 .. 9999-12-30 22:00:00 UTC",
      micros);
}

}  // namespace keldorn::sql
