// The slower candidate lookup of the join key index, for a probe whose values could
// equal build values of another kind only through a cast (Text or Integer against the
// date/time kinds, Date against Timestamp), which the primary map, hashed by kind,
// cannot find. Two structures, each built at most once per index on first need:
// - the typed index, when every indexed build row has one key signature (the kinds of
//   its key values): casts fixed from the first declined probe's signature and the
//   build one, and a map of the build rows' hashes after their casts (the primary map
//   itself when no build value is cast); probes with that signature hash their values
//   after the same casts;
// - otherwise the column index: per distinct (build column, collation) of the keys,
//   nine maps from one value's hash to rows (the exact map, and one map per date/time
//   kind of the values of that kind or cast to it); a probe gathers each key's lists and
//   takes the candidates of the key with the fewest, merged in row order.
// Candidates over-approximate; the caller's equality re-check decides. A cast that
// fails gives no entry and no candidate, never an error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "keldorn-sql/types/data_type.h"

namespace keldorn::sql {

using RowNumberMap = std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>;

// One key's casts: the target of the probe value, of the build value; none leaves the
// value as it is.
struct KeyCast {
  std::optional<DataType> probe;
  std::optional<DataType> build;
};

struct TypedKeyIndex {
  std::vector<DataType> signature;  // the probe's, one per key
  std::vector<KeyCast> casts;
  // No build value is cast: the build rows hash as in the primary map, whose chains
  // answer the probes, and `rows` stays empty.
  bool primary = false;
  RowNumberMap rows;
};

// The maps of one build column under one collation.
struct KeyColumnIndex {
  std::size_t position = 0;
  std::uint8_t collation = 0;
  std::array<RowNumberMap, 9> maps;
};

struct KeyColumnIndexes {
  std::vector<KeyColumnIndex> columns;
  std::vector<std::size_t> column_of_key;
};

}  // namespace keldorn::sql
