#include "keldorn-sql/datetime/zone_database.h"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "keldorn-base/ascii.h"

namespace keldorn::sql {

namespace {

using std::chrono::seconds;

// The library reports a missing name or an unreadable database by throwing; these
// wrappers turn both into "no zone".
const date::time_zone* locate(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

class NamedTimeZone final : public TimeZone {
 public:
  NamedTimeZone(const date::time_zone* zone, std::string_view name) : zone_(zone), name_(name) {}

  std::int32_t utc_offset_seconds(std::int64_t s, std::uint32_t) const override {
    try {
      const date::sys_info info = zone_->get_info(date::sys_seconds{seconds{s}});
      return static_cast<std::int32_t>(info.offset.count());
    } catch (const std::exception&) {
      return 0;
    }
  }

  std::int64_t utc_seconds_of_local(std::int64_t local) const override {
    try {
      const date::local_info info = zone_->get_info(date::local_seconds{seconds{local}});
      // In a gap `first` is the period before it; in an overlap `first` is the
      // earlier period, which gives the earlier instant.
      return local - info.first.offset.count();
    } catch (const std::exception&) {
      return local;
    }
  }

  // A link ("US/Eastern") keeps its own name, not its target's.
  std::string name() const override { return name_; }

 private:
  const date::time_zone* zone_;
  std::string name_;
};

}  // namespace

TimeZoneHandle find_named_zone(std::string_view name) {
  const date::time_zone* zone = locate(name);
  if (zone == nullptr) return nullptr;
  return std::make_shared<NamedTimeZone>(zone, name);
}

std::vector<std::string> named_zone_names() {
  std::vector<std::string> names;
  try {
    const date::tzdb& db = date::get_tzdb();
    names.reserve(db.zones.size());
    for (const date::time_zone& zone : db.zones) names.emplace_back(zone.name());
  } catch (const std::exception&) {
    names.clear();
  }
  return names;
}

bool named_zone_state(std::string_view name, std::int64_t s, ZoneState& state) {
  const date::time_zone* zone = locate(name);
  if (zone == nullptr) return false;
  try {
    const date::sys_info info = zone->get_info(date::sys_seconds{seconds{s}});
    state.offset_seconds = static_cast<std::int32_t>(info.offset.count());
    state.is_dst = info.save != std::chrono::minutes{0};
    state.abbreviation = info.abbrev;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::int32_t> named_zone_abbreviation_offset(std::string_view name, std::int64_t s,
                                                           std::string_view abbreviation) {
  const date::time_zone* zone = locate(name);
  if (zone == nullptr) return std::nullopt;
  // The walks stay within the years the library's rules cover; past them a zone with
  // yearly transitions would never end.
  const date::sys_seconds first{date::sys_days{date::year{-9999} / 1 / 1}};
  const date::sys_seconds last{date::sys_days{date::year{9999} / 12 / 31}};
  const date::sys_seconds at = std::clamp(date::sys_seconds{seconds{s}}, first, last);
  auto matches = [&](const date::sys_info& info) {
    return base::ascii_iequals(info.abbrev, abbreviation);
  };
  try {
    const date::sys_info holding = zone->get_info(at);
    for (date::sys_info info = holding;; info = zone->get_info(info.begin - seconds{1})) {
      if (matches(info)) return static_cast<std::int32_t>(info.offset.count());
      if (info.begin <= first) break;
    }
    for (date::sys_seconds next = holding.end; next < last;) {
      const date::sys_info info = zone->get_info(next);
      if (matches(info)) return static_cast<std::int32_t>(info.offset.count());
      if (info.end <= next) break;
      next = info.end;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace keldorn::sql
