#include "keldorn-mem/engine/open_repairs.h"

#include <string_view>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/engine/memory_try.h"

namespace keldorn::mem {

namespace {

constexpr std::string_view kOwner = "memory store, regions and keys";

// True when the statement (a one-row probe) finds any row.
MemoryResult<bool> any_row(MemoryEngine& engine, std::string_view probe) {
  MEM_TRY(conn, engine.open_connection());
  auto rows = conn->query(probe, {});
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  return !rows->rows.empty();
}

}  // namespace

// A repair step that has work it cannot do refuses the open, so no engine ever opens
// over a store left unrepaired.
MemoryResult<void> reconcile_similarity_policies(MemoryEngine& engine) {
  MEM_TRY(policies, any_row(engine, "SELECT 1 FROM memory_similarity_policies LIMIT 1"));
  MEM_TRY(edges, any_row(engine, "SELECT 1 FROM memory_similarity_edges LIMIT 1"));
  if (!policies && !edges) return {};
  return std::unexpected(not_available_yet("similarity-policy reconciliation at open", kOwner));
}

}  // namespace keldorn::mem
