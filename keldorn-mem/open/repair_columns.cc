/*
 * Turns the re-embed mark of a region row into the name of the atoms table it points at, working
 * from column values the caller has already read.
 */
#include "keldorn-mem/open/repair_columns.h"

#include <fmt/format.h>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atoms_tables.h"
#include "keldorn-mem/engine/region_metadata.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

MemoryResult<std::optional<std::string>> reembed_target_table(std::int64_t region_id,
                                                              const sql::Value& metadata,
                                                              const sql::Value& model_id,
                                                              const StoredProvenance& stored) {
  // A region without metadata is an ordinary case and gives an empty result, not an error.
  if (metadata.is_null()) return std::nullopt;
  if (metadata.tag() != sql::ValueTag::Text) {
    return std::unexpected(
        MemoryError::text(fmt::format("memory region {} has unreadable metadata", region_id)));
  }
  ASSIGN_OR_RETURN(auto mark, parse_region_metadata(region_id, metadata.as_text()));
  if (!mark) return std::nullopt;
  ASSIGN_OR_RETURN(auto model, expect_text(model_id));
  // Outside the repair phase a difference is accepted: a mark to dim 8 and l2 on a row of dim 4
  // and cosine passes in the vectors phase but is refused here.
  if (mark->reembed_phase == ReembedPhase::Repair &&
      (mark->reembed_to_model != model || mark->reembed_to_dim != stored.dim ||
       mark->reembed_to_metric != stored.metric)) {
    return std::unexpected(MemoryError::text(
        fmt::format("memory region {} has a repair mark that disagrees with its stored provenance",
                    region_id)));
  }
  return atoms_table_name(mark->reembed_to_dim, mark->reembed_to_metric, stored.encrypted);
}

}  // namespace keldorn::mem
