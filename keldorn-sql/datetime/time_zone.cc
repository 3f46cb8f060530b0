#include "keldorn-sql/datetime/time_zone.h"

namespace keldorn::sql {

namespace {

class FixedTimeZone final : public TimeZone {
 public:
  explicit FixedTimeZone(FixedOffsetZone zone) : zone_(zone) {}
  std::int32_t utc_offset_seconds(std::int64_t, std::uint32_t) const override {
    return zone_.offset_seconds;
  }
  std::string name() const override {
    return zone_.offset_seconds == 0 ? std::string("UTC") : format_utc_offset(zone_.offset_seconds);
  }

 private:
  FixedOffsetZone zone_;
};

}  // namespace

TimeZoneHandle utc_time_zone() {
  static const TimeZoneHandle zone = std::make_shared<FixedTimeZone>(FixedOffsetZone{0});
  return zone;
}

TimeZoneHandle fixed_offset_time_zone(FixedOffsetZone zone) {
  if (zone.offset_seconds == 0) return utc_time_zone();
  return std::make_shared<FixedTimeZone>(zone);
}

}  // namespace keldorn::sql
