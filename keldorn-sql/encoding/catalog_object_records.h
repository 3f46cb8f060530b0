// The stored forms (version 1) of the catalog's view, trigger and materialised-view
// records, kept in _views, _triggers and _matviews under the object's name in ASCII
// lower case. One codec per record; the catalog's writers and loaders use these.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct ViewDef {
  std::string name;
  std::string sql;
  std::vector<std::string> column_aliases;
  bool operator==(const ViewDef&) const = default;
};

struct TriggerDef {
  std::string name;
  TriggerTiming timing = TriggerTiming::Before;
  std::vector<TriggerEvent> events;
  std::string target;
  TriggerGranularity granularity = TriggerGranularity::ForEachRow;
  std::optional<TransitionTables> referencing;
  std::optional<std::string> when_sql;
  std::string body_sql;
  bool enabled = true;
  // Microseconds since 1970-01-01 UTC.
  std::int64_t created = 0;
  bool operator==(const TriggerDef&) const = default;
};

struct MatviewDef {
  std::string name;
  std::string sql;
  std::string storage_table;
  std::int64_t created = 0;
  bool populated = false;
  bool operator==(const MatviewDef&) const = default;
};

SqlResult<std::vector<std::uint8_t>> encode_view_definition(const ViewDef& view);
SqlResult<ViewDef> decode_view_definition(std::span<const std::uint8_t> bytes);

// REFERENCING is stored flag, OLD TABLE alias, NEW TABLE alias; an absent alias as an
// empty text.
SqlResult<std::vector<std::uint8_t>> encode_trigger_definition(const TriggerDef& trigger);
SqlResult<TriggerDef> decode_trigger_definition(std::span<const std::uint8_t> bytes);

SqlResult<std::vector<std::uint8_t>> encode_matview_definition(const MatviewDef& matview);
SqlResult<MatviewDef> decode_matview_definition(std::span<const std::uint8_t> bytes);

}  // namespace keldorn::sql
