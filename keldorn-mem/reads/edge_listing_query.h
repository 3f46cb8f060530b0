// The statements of the edge listing: the region and expiry conditions on both
// endpoints, the endpoint and kind filters, the keyset condition of a page after a
// cursor, and the page's LIMIT, every value a parameter numbered in the order it is
// added. Edges come in (src_id, dst_id, kind text) order. Pure functions; the flag is
// only read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mem/fusion/interrupted.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/edge_kind.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::mem {

// A condition on one endpoint: none, one id, or any of a borrowed list.
struct IdFilter {
  enum class Form { Any, One, AnyOf };
  Form form = Form::Any;
  std::int64_t id = 0;
  std::span<const std::int64_t> ids;

  static IdFilter any() { return {}; }
  static IdFilter one(std::int64_t id) { return {Form::One, id, {}}; }
  static IdFilter any_of(std::span<const std::int64_t> ids) { return {Form::AnyOf, 0, ids}; }
};

// A position in the edge order; no edge needs to exist there.
struct EdgeCursor {
  std::int64_t src_id = 0;
  std::int64_t dst_id = 0;
  std::string kind;  // the stored kind text
};

struct EdgeQuery {
  IdFilter src;
  IdFilter dst;
  std::optional<EdgeCursor> after;
  std::uint64_t limit = 0;
  std::optional<EdgeKind> kind;
};

// The parameters and conditions every page shares.
struct EdgeConditions {
  std::vector<sql::Value> parameters;
  std::vector<std::string> conditions;
};

// None when an AnyOf list is empty: no edge can match.
Interruptible<std::optional<EdgeConditions>> edge_conditions(std::int64_t region_id,
                                                             std::int64_t now,
                                                             const EdgeQuery& query,
                                                             CancelFlag flag);

struct EdgePage {
  std::string text;
  std::vector<sql::Value> parameters;
};

// One page's statement: `columns` and `key_columns` selected, after `cursor` if any,
// at most `fetch` rows.
EdgePage edge_page(const EdgeConditions& base, std::string_view columns,
                   std::string_view key_columns, std::string_view atoms_table,
                   const std::optional<EdgeCursor>& cursor, std::int64_t fetch);

inline constexpr std::string_view kEdgeColumns =
    "e.src_id, e.dst_id, e.kind, e.weight, CAST(e.evidence_ref AS TEXT)";
inline constexpr std::string_view kProvenanceColumns = "e.src_id, e.dst_id, e.kind";

}  // namespace keldorn::mem
