/*
 * Builds statement text and its parameter list side by side, so that a placeholder's number is the
 * length of the list right after its value is pushed. The shared conditions are made once; a page
 * copies them and adds its own cursor and limit, which leaves the shared part reusable for the
 * next page. The aliases e, s and d (edge, source atom, destination atom) tie the condition texts
 * to the joins of the page statement.
 */
#include "keldorn-mem/reads/edge_listing_query.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace keldorn::mem {

namespace {

// With two parameters already present, the next push yields "$3". The number holds only for this
// list, and only while nothing is inserted or removed before it.
std::string push(std::vector<sql::Value>& parameters, sql::Value value) {
  parameters.push_back(std::move(value));
  return fmt::format("${}", parameters.size());
}

// False when the filter can match nothing.
Interruptible<bool> push_id_filter(const IdFilter& filter, std::string_view column,
                                   EdgeConditions& out, CancelFlag flag) {
  switch (filter.form) {
    case IdFilter::Form::Any:
      return true;
    case IdFilter::Form::One:
      out.conditions.push_back(
          fmt::format("{} = {}", column, push(out.parameters, sql::Value::integer(filter.id))));
      return true;
    case IdFilter::Form::AnyOf:
      break;
  }
  // An empty list would render as "IN ()", so it is reported as matching nothing instead.
  if (filter.ids.empty()) return false;
  std::vector<std::string> placeholders;
  placeholders.reserve(filter.ids.size());
  for (std::int64_t id : filter.ids) {
    if (cancel_requested(flag)) return std::unexpected(Interrupted{});
    placeholders.push_back(push(out.parameters, sql::Value::integer(id)));
  }
  out.conditions.push_back(fmt::format("{} IN ({})", column, fmt::join(placeholders, ", ")));
  return true;
}

}  // namespace

Interruptible<std::optional<EdgeConditions>> edge_conditions(std::int64_t region_id,
                                                             std::int64_t now,
                                                             const EdgeQuery& query,
                                                             CancelFlag flag) {
  EdgeConditions out;
  // These two must stay first, because the conditions below name $1 and $2 literally. The
  // comparison is strict: an atom whose expires_at equals now is already expired.
  out.parameters = {sql::Value::integer(region_id), sql::Value::timestamp(now)};
  out.conditions = {"s.region_id = $1", "d.region_id = $1",
                    "(s.expires_at IS NULL OR s.expires_at > $2)",
                    "(d.expires_at IS NULL OR d.expires_at > $2)"};
  // Source goes before destination, which fixes the numbering: one source id and two destination
  // ids give $3 and "$4, $5", and a kind then takes $6.
  for (auto [filter, column] :
       {std::pair{&query.src, "e.src_id"}, std::pair{&query.dst, "e.dst_id"}}) {
    auto matched = push_id_filter(*filter, column, out, flag);
    if (!matched) return std::unexpected(matched.error());
    if (!*matched) return std::optional<EdgeConditions>();
  }
  if (query.kind) {
    out.conditions.push_back(fmt::format(
        "e.kind = {}", push(out.parameters, sql::Value::text(edge_kind_name(*query.kind)))));
  }
  return std::optional<EdgeConditions>(std::move(out));
}

EdgePage edge_page(const EdgeConditions& base, std::string_view columns,
                   std::string_view key_columns, std::string_view atoms_table,
                   const std::optional<EdgeCursor>& cursor, std::int64_t fetch) {
  EdgePage page;
  page.parameters = base.parameters;
  std::vector<std::string> conditions = base.conditions;
  if (cursor) {
    const std::string s = push(page.parameters, sql::Value::integer(cursor->src_id));
    const std::string d = push(page.parameters, sql::Value::integer(cursor->dst_id));
    const std::string k = push(page.parameters, sql::Value::text(cursor->kind));
    // Must compare in the same column order as the ORDER BY below, or pages would skip or repeat
    // edges. After the cursor (5, 9, "a"), the rows (5, 9, "b"), (5, 10, "a") and (6, 1, "a")
    // pass, while (5, 9, "a") itself does not.
    conditions.push_back(fmt::format(
        "(e.src_id > {0} OR (e.src_id = {0} AND e.dst_id > {1}) OR (e.src_id = {0} AND e.dst_id "
        "= {1} AND e.kind > {2}))",
        s, d, k));
  }
  const std::string limit = push(page.parameters, sql::Value::integer(fetch));
  // Nothing separates the two column lists, so a non-empty `key_columns` has to bring its own
  // leading comma.
  page.text = fmt::format(
      "SELECT {}{} FROM memory_edges e JOIN {} s ON s.id = e.src_id JOIN {} d ON d.id = e.dst_id "
      "WHERE {} ORDER BY e.src_id, e.dst_id, e.kind LIMIT {}",
      columns, key_columns, atoms_table, atoms_table, fmt::join(conditions, " AND "), limit);
  return page;
}

}  // namespace keldorn::mem
