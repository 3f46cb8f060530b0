// The record the SQL engine caches per ANN index of a table: the index, one dictionary
// per filter column (a value's collated key bytes to its attribute code), the identity
// of the index definition it was made for, the snapshot it was made from, and the rows
// it covers but cannot rank (NULL vectors, and zero vectors under cosine, which have no
// distance). Entries are shared and never change after they are made; the cache key is
// "ann:{table}:{vector column}:{metric name}".
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "keldorn-vector/ann_index.h"
#include "keldorn-vector/config_fingerprint.h"

namespace keldorn::vector {

// Key bytes held in a string, so that lookups take a string_view of the bytes.
using AnnDictionary = std::unordered_map<std::string, std::uint32_t>;

struct AnnIndexDescriptor {
  std::uint32_t vector_column = 0;
  std::vector<std::uint16_t> filter_columns;
  std::uint16_t dim = 0;
  std::uint8_t metric = 0;
};

struct AnnIdentity {
  std::vector<std::uint16_t> filter_columns;
  std::vector<std::uint8_t> filter_collations;
  Fingerprint config_digest{};
  std::uint16_t dim = 0;
  std::uint8_t metric = 0;
};

struct AnnCacheEntry {
  std::shared_ptr<const AnnIndex> index;
  std::vector<AnnDictionary> dictionaries;
  AnnIdentity identity;
  std::uint64_t built_at = 0;
  // Ascending row ids, all at or below the index's max_row_id.
  std::vector<std::uint64_t> null_rows;
  std::unordered_set<std::uint64_t> zero_rows;
};

// `filter_collations` holds one collation code per descriptor filter column.
AnnIdentity ann_identity(const AnnIndexDescriptor& descriptor,
                         std::span<const std::uint8_t> filter_collations);
bool same_ann_identity(const AnnIdentity& a, const AnnIdentity& b);

// "l2", "inner" or "cosine".
std::string_view ann_metric_name(std::uint8_t metric);
std::string ann_cache_key(std::string_view table, std::uint32_t vector_column, std::uint8_t metric);

// The row ids of the points whose stored vector is all zeros, under the cosine metric.
std::unordered_set<std::uint64_t> zero_vector_rows(const AnnIndex& index);

}  // namespace keldorn::vector
