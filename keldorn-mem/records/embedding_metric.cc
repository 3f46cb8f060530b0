/*
 * Translates a metric to and from its stored word and the SQL engine's enumeration, case by case
 * and never by casting the number. Values outside an enumeration fall back to cosine, while an
 * unknown stored word is an error.
 */
#include "keldorn-mem/records/embedding_metric.h"

#include <fmt/format.h>

namespace keldorn::mem {

std::string_view metric_word(EmbeddingMetric metric) {
  switch (metric) {
    case EmbeddingMetric::Cosine:
      return "cosine";
    case EmbeddingMetric::L2:
      return "l2";
    case EmbeddingMetric::InnerProduct:
      return "inner";
  }
  return "cosine";
}

// Unlike the enum conversions this has no fallback: "Cosine" or an empty word returns the error
// with the word quoted in it.
MemoryResult<EmbeddingMetric> parse_stored_metric(std::string_view word) {
  if (word == "cosine") return EmbeddingMetric::Cosine;
  if (word == "l2") return EmbeddingMetric::L2;
  if (word == "inner") return EmbeddingMetric::InnerProduct;
  return std::unexpected(MemoryError::text(fmt::format("unknown stored metric '{}'", word)));
}

// A cast would be wrong here: L2 is 1 in the engine's codes but 0 in the SQL numbering.
sql::AnnMetric to_ann_metric(EmbeddingMetric metric) {
  switch (metric) {
    case EmbeddingMetric::Cosine:
      return sql::AnnMetric::Cosine;
    case EmbeddingMetric::L2:
      return sql::AnnMetric::L2;
    case EmbeddingMetric::InnerProduct:
      return sql::AnnMetric::Inner;
  }
  return sql::AnnMetric::Cosine;
}

EmbeddingMetric from_ann_metric(sql::AnnMetric metric) {
  switch (metric) {
    case sql::AnnMetric::L2:
      return EmbeddingMetric::L2;
    case sql::AnnMetric::Inner:
      return EmbeddingMetric::InnerProduct;
    case sql::AnnMetric::Cosine:
      return EmbeddingMetric::Cosine;
  }
  return EmbeddingMetric::Cosine;
}

}  // namespace keldorn::mem
