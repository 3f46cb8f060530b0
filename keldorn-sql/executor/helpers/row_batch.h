// Rows of one table laid end to end in two buffers (keys and values) with their
// places, so a batch of thousands of rows costs a few buffer growths rather than two
// allocations a row; written as one update_row_views batch, in the order added, which
// must be ascending by key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

class RowBatch {
 public:
  void reserve(std::size_t rows) { places_.reserve(rows); }
  void clear() {
    places_.clear();
    keys_.clear();
    values_.clear();
  }
  std::size_t size() const { return places_.size(); }
  // The key and value bytes held.
  std::size_t byte_count() const { return keys_.size() + values_.size(); }
  std::span<const std::uint8_t> key(std::size_t i) const {
    return std::span<const std::uint8_t>(keys_).subspan(places_[i].key_at, places_[i].key_size);
  }
  std::span<const std::uint8_t> value(std::size_t i) const {
    return std::span<const std::uint8_t>(values_).subspan(places_[i].value_at,
                                                          places_[i].value_size);
  }

  void add(std::span<const std::uint8_t> key, std::span<const std::uint8_t> value) {
    places_.push_back(Place{keys_.size(), key.size(), values_.size(), value.size()});
    keys_.insert(keys_.end(), key.begin(), key.end());
    values_.insert(values_.end(), value.begin(), value.end());
  }

  // The number of rows written.
  SqlResult<std::uint64_t> write(txn::WriteTxn& txn, const TableSchema& table) const;

 private:
  struct Place {
    std::size_t key_at, key_size, value_at, value_size;
  };
  std::vector<Place> places_;
  std::vector<std::uint8_t> keys_;
  std::vector<std::uint8_t> values_;
};

}  // namespace keldorn::sql
