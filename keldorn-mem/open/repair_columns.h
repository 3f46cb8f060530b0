// The one reading of a region row's re-embed mark that the open-time repairs share: the
// atoms table the mark names, after the checks they make of it. Metadata of another
// kind than text is unreadable, a present mark needs a text model id, and a mark in the
// repair phase must agree with the stored provenance. Pure but for the JSON read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "keldorn-mem/records/embedding_metric.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::mem {

// The row's stored provenance, as the repair read it.
struct StoredProvenance {
  std::uint16_t dim = 0;
  EmbeddingMetric metric = EmbeddingMetric::Cosine;
  bool encrypted = false;
};

// None without a mark; else the mark's target atoms table (which may be the current one).
MemoryResult<std::optional<std::string>> reembed_target_table(std::int64_t region_id,
                                                              const sql::Value& metadata,
                                                              const sql::Value& model_id,
                                                              const StoredProvenance& stored);

}  // namespace keldorn::mem
