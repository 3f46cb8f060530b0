/*
 * Runs a recall for a tool and turns its hits into the ids or atom objects a result needs. The
 * hits stay in their ProtectedHit wrappers throughout, and the helpers read them in place through
 * content(). A caller gets hits only when the recall and all the charges succeeded, never a partly
 * charged list.
 */
#include "keldorn-mcp/server/memory/tool_recall.h"

#include "keldorn-mcp/server/memory/atom_output.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/recall/recall.h"

namespace keldorn::mcp {

mem::MemoryResult<std::vector<mem::ProtectedHit>> recall_for_tool(mem::MemoryEngine& engine,
                                                                  const std::string& region,
                                                                  mem::RecallRequest request) {
  // Held in a local for the whole call, because the recall is given only the pointer from get().
  buffer::SharedCancelFlag flag = engine.database().current_cancellation();
  // A request already cancelled ends here, before the engine does any recall work.
  if (buffer::is_cancelled(flag.get())) return std::unexpected(mem::interrupted_error());
  auto hits = mem::recall(engine, region, std::move(request), mem::RecallControls{}, flag.get());
  if (!hits) return hits;
  // Charging comes after the recall, since the sizes are known only from the hits themselves. No
  // hits means no charge and a success.
  if (auto charged = charge_to_response(*hits); !charged) {
    return std::unexpected(std::move(charged.error()));
  }
  return hits;
}

mem::MemoryResult<void> charge_to_response(const std::vector<mem::ProtectedHit>& hits) {
  for (const mem::ProtectedHit& hit : hits) {
    const mem::RecallHit& atom = hit.content();
    // Charged hit by hit, so when the third of five is refused, the first two stay charged and the
    // last two are never tried.
    auto charged = mem::charge_read_item(mem::ReadBudgetKind::Response, atom.kind.size(),
                                         atom.text.size(), atom.payload);
    if (!charged) return std::unexpected(std::move(charged.error()));
  }
  return {};
}

std::vector<std::int64_t> hit_ids(const std::vector<mem::ProtectedHit>& hits) {
  std::vector<std::int64_t> ids;
  ids.reserve(hits.size());
  for (const mem::ProtectedHit& hit : hits) ids.push_back(hit.content().id);
  return ids;
}

sql::JsonTree hits_json(const std::vector<mem::ProtectedHit>& hits) {
  sql::JsonTree::Array out;
  out.reserve(hits.size());
  for (const mem::ProtectedHit& hit : hits) out.push_back(atom_json(hit.content()));
  return sql::JsonTree::array(std::move(out));
}

}  // namespace keldorn::mcp
