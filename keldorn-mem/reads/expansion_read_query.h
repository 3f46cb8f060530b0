// The statement pieces of the graph-expansion reads: the reached atoms travel as
// parameters from $3 on (after the region and now), then the request's kinds, so the
// statement text depends only on how many there are. Pure; the flag is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "keldorn-mem/fusion/interrupted.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::mem {

struct ExpansionReadParams {
  std::vector<sql::Value> parameters;  // $1 region id, $2 now, then ids, then kinds
  std::string id_list;                 // "$3, $4, …"
  std::string kind_filter;             // " AND kind IN ($n, …)", or empty
};

// The flag is read before every id and kind and at the end.
Interruptible<ExpansionReadParams> expansion_read_params(std::int64_t region_id, std::int64_t now,
                                                         std::span<const std::int64_t> ids,
                                                         std::span<const std::string> kinds,
                                                         CancelFlag flag);

}  // namespace keldorn::mem
