// Rows gathered once from a subquery's inner table, indexed by their correlation key
// columns through the join key index, so an outer row finds the rows whose keys equal
// its own (each compared under its key's collation; a NULL never matches) without
// walking the rest. A probe reads its key values at fixed positions of the probe row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/join/keys/join_key_index.h"
#include "keldorn-sql/executor/join/keys/join_keys.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct KeyColumn {
  std::size_t position = 0;  // in the indexed rows
  std::uint8_t collation = 0;
};

class KeyedRowSet {
 public:
  // Key i of an indexed row is compared with the probe row's value at probe_positions[i].
  static SqlResult<KeyedRowSet> build(std::vector<Row> rows, std::span<const KeyColumn> keys,
                                      std::span<const std::size_t> probe_positions,
                                      const buffer::CancelFlag* cancel);

  // Visits, in row order, each row whose keys equal the probe's; `visit` answers false to
  // stop. Fails with the first comparison error or cancellation.
  template <typename Visit>
  SqlResult<void> probe_join_row(std::span<const Value> probe, Visit&& visit) const {
    auto candidates = index_.lookup_join_candidates(probe, spec_);
    ProbeCasts casts;
    if (candidates.declined) {
      auto built = cross_kind_candidates(probe, casts);
      if (!built) return std::unexpected(std::move(built.error()));
      candidates = std::move(*built);
    }
    std::uint32_t seen = 0;
    for (JoinKeyIndex::Walk walk(index_, candidates); !walk.done(); walk.advance()) {
      if (++seen % 256 == 0 && buffer::is_cancelled(cancel_)) return interrupted();
      const Row& row = rows_[walk.row()];
      auto eq = join_keys_equal(probe, row, spec_, candidates.probe_cast ? &casts : nullptr);
      if (!eq) return std::unexpected(std::move(eq.error()));
      if (*eq && !visit(row)) break;
    }
    return {};
  }
  SqlResult<bool> contains(std::span<const Value> probe) const;
  std::span<const Row> rows() const { return rows_; }

 private:
  // The candidates of a probe the fast lookup declined.
  SqlResult<JoinKeyIndex::CandidateRows> cross_kind_candidates(std::span<const Value> probe,
                                                               ProbeCasts& casts) const;
  static std::unexpected<SqlError> interrupted();

  std::vector<Row> rows_;
  JoinKeySpec spec_;
  JoinKeyIndex index_;
  const buffer::CancelFlag* cancel_ = nullptr;
};

// The rows' distinct tuples of the values at the key columns, in the order first seen,
// each a row of its own. Tuples are told apart exactly, as value_eq does, with no
// collation: 'a' and 'A' stay two, so a key under any collation finds through them what
// it finds through the rows; a NULL or NaN tuple matches nothing either way.
SqlResult<std::vector<Row>> distinct_key_tuples(std::span<const Row> rows,
                                                std::span<const KeyColumn> keys,
                                                const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
