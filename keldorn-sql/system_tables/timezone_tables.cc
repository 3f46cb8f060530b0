// pg_timezone_names and pg_timezone_abbrevs: the zone database at the wall clock's
// instant, read once per call; the rows come from the zone database's own walk.
#include <array>

#include "keldorn-sql/datetime/zone_table_rows.h"
#include "keldorn-sql/system_tables/system_table_set.h"
#include "platform/system.h"

namespace keldorn::sql {
namespace {

// What columns() reports. The result of rows carries the names ZoneTableRows brings with it
// instead, so the two lists must agree in text and order.
constexpr std::array<std::string_view, 3> kNamesColumns = {"name", "utc_offset", "is_dst"};
constexpr std::array<std::string_view, 3> kAbbrevsColumns = {"abbrev", "utc_offset", "is_dst"};

// Hands the names and rows on by move and passes an error through as it came.
SqlResult<QueryResult> as_result(SqlResult<ZoneTableRows> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  return QueryResult{std::move(rows->columns), std::move(rows->rows)};
}

// Implements SystemTable directly because the catalog plays no part: there is no ProductionPoll
// here, and the flag goes straight to the zone walk, which does the polling.
class TimezoneNamesTable final : public SystemTable {
 public:
  std::string_view name() const override { return "pg_timezone_names"; }
  std::span<const std::string_view> columns() const override { return kNamesColumns; }
  SqlResult<QueryResult> rows(const Catalog&, const buffer::CancelFlag* cancel) const override {
    // The clock is read anew for each call, so the offsets and DST flags of two reads can differ
    // across a zone transition.
    return as_result(timezone_names_rows(platform::wall_clock_micros(), cancel));
  }
};

class TimezoneAbbrevsTable final : public SystemTable {
 public:
  std::string_view name() const override { return "pg_timezone_abbrevs"; }
  std::span<const std::string_view> columns() const override { return kAbbrevsColumns; }
  SqlResult<QueryResult> rows(const Catalog&, const buffer::CancelFlag* cancel) const override {
    return as_result(timezone_abbrevs_rows(platform::wall_clock_micros(), cancel));
  }
};

}  // namespace

std::shared_ptr<const SystemTable> make_timezone_names_table() {
  return std::make_shared<TimezoneNamesTable>();
}
std::shared_ptr<const SystemTable> make_timezone_abbrevs_table() {
  return std::make_shared<TimezoneAbbrevsTable>();
}

}  // namespace keldorn::sql
