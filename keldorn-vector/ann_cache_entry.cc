/*
 * Builds what a cached ANN index is found and matched by: a text key of table, vector column and
 * metric, and an identity of the definition's remaining details. The key leaves out the filter
 * columns, so definitions that differ only there share one key and same_ann_identity tells them
 * apart. Zero rows are gathered from the finished index by reading its stored vectors.
 */
#include "keldorn-vector/ann_cache_entry.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-base/ascii.h"

namespace keldorn::vector {

AnnIdentity ann_identity(const AnnIndexDescriptor& descriptor,
                         std::span<const std::uint8_t> filter_collations) {
  AnnIdentity identity;
  identity.filter_columns = descriptor.filter_columns;
  identity.filter_collations.assign(filter_collations.begin(), filter_collations.end());
  identity.config_digest = config_fingerprint(default_ann_config(descriptor.metric));
  identity.dim = descriptor.dim;
  identity.metric = descriptor.metric;
  return identity;
}

bool same_ann_identity(const AnnIdentity& a, const AnnIdentity& b) {
  return a.dim == b.dim && a.metric == b.metric && a.filter_columns == b.filter_columns &&
         a.filter_collations == b.filter_collations && a.config_digest == b.config_digest;
}

std::string_view ann_metric_name(std::uint8_t metric) {
  switch (metric) {
    case 0:
      return "l2";
    case 1:
      return "inner";
    // Codes above 1 all read as cosine, so 2 and 7 give the same name.
    default:
      return "cosine";
  }
}

std::string ann_cache_key(std::string_view table, std::uint32_t vector_column,
                          std::uint8_t metric) {
  return fmt::format("ann:{}:{}:{}", base::ascii_lower(table), vector_column,
                     ann_metric_name(metric));
}

std::unordered_set<std::uint64_t> zero_vector_rows(const AnnIndex& index) {
  std::unordered_set<std::uint64_t> rows;
  if (index.metric != static_cast<std::uint8_t>(lorix_ann::LorixMetric::Cosine)) return rows;
  const auto& points = index.index.points;
  for (std::uint64_t p = 0; p < points.n; ++p) {
    const auto row = points.row(p);
    if (std::all_of(row.begin(), row.end(), [](float v) { return v == 0.0f; })) {
      // Points have their own numbering, so p is translated to its row id.
      rows.insert(index.row_ids[p]);
    }
  }
  return rows;
}

}  // namespace keldorn::vector
