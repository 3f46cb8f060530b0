// The engine's distance metric of a region: the embedder's metric under its engine
// name, with its stored word ("cosine", "l2", "inner", used in atoms-table names, the
// embedding_metric column and the ANN index option) and its one conversion to and from
// the SQL engine's ANN numbering (l2 0, inner 1, cosine 2), which differs from the
// engine's codes (cosine 0, l2 1, inner 2). Pure functions; any thread may call them.
#pragma once

#include <string_view>

#include "keldorn-mem/models/distance_metric.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/parser/schema_kinds.h"

namespace keldorn::mem {

using EmbeddingMetric = DistanceMetric;

// "cosine", "l2" or "inner".
std::string_view metric_word(EmbeddingMetric metric);

// The metric of a stored word, matched byte for byte; else "unknown stored metric '{}'".
MemoryResult<EmbeddingMetric> parse_stored_metric(std::string_view word);

// The SQL boundary: the only place where the two numberings meet.
sql::AnnMetric to_ann_metric(EmbeddingMetric metric);
EmbeddingMetric from_ann_metric(sql::AnnMetric metric);

}  // namespace keldorn::mem
