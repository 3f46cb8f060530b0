#include "keldorn-mem/plaintext/plaintext_verify.h"

#include <fmt/format.h>

#include <set>

#include "keldorn-base/try.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

MemoryResult<std::vector<AtomAttestation>> verify_plaintext(sql::Connection& conn,
                                                            const Region& region,
                                                            std::span<const std::int64_t> ids,
                                                            CancelFlag flag) {
  std::vector<AtomAttestation> out;
  out.reserve(ids.size());
  const sql::Value region_id = sql::Value::integer(region.region_id);
  TRY(for_each_id_chunk(ids, flag, [&](std::span<const std::int64_t> chunk) -> MemoryResult<void> {
    auto rows = conn.query(fmt::format("SELECT id FROM {} WHERE region_id = $1 AND id IN ({})",
                                       region.atoms_table, join_id_list(chunk)),
                           {&region_id, 1});
    if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
    std::set<std::int64_t> present;
    for (const auto& row : rows->rows) {
      ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
      present.insert(id);
    }
    for (std::int64_t id : chunk) {
      if (cancel_requested(flag)) return std::unexpected(interrupted_error());
      out.push_back({.atom_id = id,
                     .verdict = present.contains(id) ? IntegrityVerdict::PlaintextUnattested
                                                     : IntegrityVerdict::Missing});
    }
    return {};
  }));
  return out;
}

}  // namespace keldorn::mem
