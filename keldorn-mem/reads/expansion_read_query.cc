/*
 * Turns ids and kinds into one parameter list plus the placeholder texts that refer to it, for the
 * caller to paste into its own statement.
 */
#include "keldorn-mem/reads/expansion_read_query.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace keldorn::mem {

Interruptible<ExpansionReadParams> expansion_read_params(std::int64_t region_id, std::int64_t now,
                                                         std::span<const std::int64_t> ids,
                                                         std::span<const std::string> kinds,
                                                         CancelFlag flag) {
  ExpansionReadParams out;
  out.parameters.reserve(2 + ids.size() + kinds.size());
  out.parameters.push_back(sql::Value::integer(region_id));
  out.parameters.push_back(sql::Value::timestamp(now));
  std::vector<std::string> id_placeholders;
  id_placeholders.reserve(ids.size());
  for (std::int64_t id : ids) {
    if (cancel_requested(flag)) return std::unexpected(Interrupted{});
    out.parameters.push_back(sql::Value::integer(id));
    // The size after the push is the placeholder's number: two ids become "$3, $4", and a single
    // kind after them "$5".
    id_placeholders.push_back(fmt::format("${}", out.parameters.size()));
  }
  // With no ids this text is empty and would make "IN ()"; read_expansion_hits returns before the
  // call when the walk reached nothing.
  out.id_list = fmt::format("{}", fmt::join(id_placeholders, ", "));
  std::vector<std::string> kind_placeholders;
  for (const std::string& kind : kinds) {
    if (cancel_requested(flag)) return std::unexpected(Interrupted{});
    out.parameters.push_back(sql::Value::text(kind));
    kind_placeholders.push_back(fmt::format("${}", out.parameters.size()));
  }
  // The leading AND lets the caller append the filter directly, and no kinds leaves the statement
  // unfiltered.
  if (!kind_placeholders.empty()) {
    out.kind_filter = fmt::format(" AND kind IN ({})", fmt::join(kind_placeholders, ", "));
  }
  if (cancel_requested(flag)) return std::unexpected(Interrupted{});
  return out;
}

}  // namespace keldorn::mem
