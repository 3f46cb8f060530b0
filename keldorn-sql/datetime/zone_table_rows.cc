/*
 * Builds the rows of both time-zone tables in a single walk over the zone names. The two public
 * functions differ just in the Table value they pass, which picks the first column's title and
 * whether a row stands for a zone or for an abbreviation. Rows are returned once the walk has
 * finished; a cancellation seen on the way discards them and returns an error.
 */
#include "keldorn-sql/datetime/zone_table_rows.h"

#include <unordered_set>

#include "keldorn-sql/datetime/temporal_kinds.h"
#include "keldorn-sql/datetime/zone_database.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

// Spaces out the flag reads so that the walk does not pay for one per zone.
constexpr std::size_t kZonesPerCancelCheck = 64;

enum class Table { Names, Abbrevs };

SqlResult<ZoneTableRows> zone_rows(Table table, std::int64_t now_micros,
                                   const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  ZoneTableRows out;
  out.columns = {table == Table::Names ? "name" : "abbrev", "utc_offset", "is_dst"};
  // Zone rules are looked up in whole seconds, and flooring keeps instants before 1970 in the
  // right second.
  const std::int64_t seconds = temporal::floor_div(now_micros, temporal::kMicrosPerSecond);
  const std::vector<std::string> names = named_zone_names();
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i % kZonesPerCancelCheck == 0 && buffer::is_cancelled(cancel)) {
      return std::unexpected(interrupted_error());
    }
    ZoneState state;
    // A zone that fails to load is left out, and the rest of the table still comes back.
    if (!named_zone_state(names[i], seconds, state)) continue;
    // Widened to 64 bits before multiplying, since 7200 s is already 7'200'000'000 microseconds,
    // beyond 32 bits.
    const Value offset = Value::interval(
        Interval{0, 0, static_cast<std::int64_t>(state.offset_seconds) * 1'000'000});
    if (table == Table::Names) {
      out.rows.push_back({Value::text(names[i]), offset, Value::boolean(state.is_dst)});
    } else if (seen.insert(state.abbreviation).second) {
      // Reached just when the abbreviation was new to the set, so later zones using it add
      // nothing, even if their offset differs.
      out.rows.push_back({Value::text(state.abbreviation), offset, Value::boolean(state.is_dst)});
    }
  }
  // Catches a flag raised after the last periodic check, so a cancelled read does not pass for a
  // complete one.
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return out;
}

}  // namespace

SqlResult<ZoneTableRows> timezone_names_rows(std::int64_t now_micros,
                                             const buffer::CancelFlag* cancel) {
  return zone_rows(Table::Names, now_micros, cancel);
}

SqlResult<ZoneTableRows> timezone_abbrevs_rows(std::int64_t now_micros,
                                               const buffer::CancelFlag* cancel) {
  return zone_rows(Table::Abbrevs, now_micros, cancel);
}

}  // namespace keldorn::sql
