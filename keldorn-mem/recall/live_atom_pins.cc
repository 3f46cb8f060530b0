#include "keldorn-mem/recall/live_atom_pins.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/hit_orderings.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

MemoryResult<LiveAtomPins> pin_live_atoms(MemoryEngine& engine, std::string_view name,
                                          const Region& region,
                                          std::span<const std::int64_t> listed) {
  if (listed.empty()) return LiveAtomPins{};
  const std::vector<std::int64_t> ids = sorted_unique_ids(listed);
  if (ids.front() < 0) {
    return std::unexpected(
        MemoryError::text(fmt::format("atom id {} cannot name an atom key", ids.front())));
  }
  ASSIGN_OR_RETURN(auto stage, open_region_stage(engine, name, region, StageForm::Span));
  auto pin = [&]() -> MemoryResult<LiveAtomPins> {
    const std::string text = fmt::format(
        "SELECT id, key_slot, key_gen FROM {} WHERE region_id = $1 AND id IN ({}) AND "
        "(expires_at IS NULL OR expires_at > $2)",
        region.atoms_table, join_id_list(ids));
    const sql::Value params[] = {sql::Value::integer(region.region_id),
                                 sql::Value::timestamp(now_micros())};
    auto rows = stage.connection().query(text, params);
    if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
    ASSIGN_OR_RETURN(auto live, check_row_atom_keys(engine.database(), rows->rows, 0, 1, 2));
    LiveAtomPins out;
    std::vector<std::uint64_t> pinned;
    for (std::size_t i = 0; i < rows->rows.size(); ++i) {
      if (!live[i]) continue;
      ASSIGN_OR_RETURN(auto id, expect_integer(rows->rows[i][0]));
      out.live.insert(id);
      pinned.push_back(static_cast<std::uint64_t>(id));
    }
    out.pins = engine.database().pin_in_use_many(pinned);
    return out;
  };
  return stage.settle(pin());
}

}  // namespace keldorn::mem
