/*
 * Recognises SHOW TRIGGERS, with or without ON and a table name, and SHOW MATERIALIZED VIEWS, and
 * gives back a catalog SELECT to run instead. Other text yields nothing.
 */
#include "keldorn-sql/connection/show_statements.h"

#include "keldorn-base/ascii.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::sql {

namespace {

// Stops short of ORDER BY because the ON form must put its WHERE clause first.
constexpr std::string_view kTriggersQuery =
    "SELECT trigger_name, event_object_table AS table_name, action_timing, event_manipulation, "
    "action_orientation, action_statement FROM information_schema.triggers";
constexpr std::string_view kMatviewsQuery =
    "SELECT matviewname, ispopulated, hasindexes, definition FROM pg_matviews ORDER BY "
    "matviewname";

// Trimmed, without its run of trailing ';', trimmed again.
std::string_view strip_statement_end(std::string_view text) {
  text = parser::trim_unicode(text);
  while (!text.empty() && text.back() == ';') text.remove_suffix(1);
  return parser::trim_unicode(text);
}

}  // namespace

std::optional<RewrittenShow> rewrite_show_statement(std::string_view sql) {
  // `rest` and `name` below are views into this string, so it has to outlive them.
  std::string lowered = base::ascii_lower(strip_statement_end(sql));
  constexpr std::string_view kShowTriggers = "show triggers";
  if (lowered.starts_with(kShowTriggers)) {
    std::string_view rest =
        parser::trim_unicode_start(std::string_view(lowered).substr(kShowTriggers.size()));
    if (rest.empty())
      return RewrittenShow{std::string(kTriggersQuery) + " ORDER BY trigger_name", {}};
    if (rest.size() >= 3 && rest.starts_with("on ")) {
      std::string_view name = strip_statement_end(rest.substr(3));
      if (!name.empty()) {
        // The name is bound as $1, not pasted into the query; it is already lower-cased, and LOWER
        // on the column lets a mixed-case table match.
        return RewrittenShow{
            std::string(kTriggersQuery) +
                " WHERE LOWER(event_object_table) = LOWER($1) ORDER BY trigger_name",
            {Value::text(name)}};
      }
    }
  }
  if (lowered == "show materialized views") return RewrittenShow{std::string(kMatviewsQuery), {}};
  return std::nullopt;
}

}  // namespace keldorn::sql
