/*
 * Builds and probes an in-memory index over gathered rows, and reduces rows to their distinct key
 * tuples. build pairs each key column with its probe position, takes ownership of the rows and
 * indexes them; the index refers to rows by number, so the row order must not change afterwards.
 * Probes first ask that index and fall back to cross_kind_candidates when it declines the probe's
 * values.
 */
#include "keldorn-sql/executor/correlated/keyed_row_set.h"

#include <utility>

#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/row_key_table.h"

namespace keldorn::sql {

SqlResult<KeyedRowSet> KeyedRowSet::build(std::vector<Row> rows, std::span<const KeyColumn> keys,
                                          std::span<const std::size_t> probe_positions,
                                          const buffer::CancelFlag* cancel) {
  KeyedRowSet set;
  set.cancel_ = cancel;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Probe side first, indexed side second: a key at position 2 matched with probe position 5
    // gives the pair (5, 2). The collation must stay at the same index as its pair.
    set.spec_.pairs.push_back(JoinKeyPair{probe_positions[i], keys[i].position, false});
    set.spec_.collations.push_back(keys[i].collation);
  }
  if (buffer::is_cancelled(cancel)) return interrupted();
  set.rows_ = std::move(rows);
  CancellationPoll poll(cancel);
  auto index = prepare_join_keys(set.rows_, set.spec_, poll);
  if (!index) return std::unexpected(std::move(index.error()));
  set.index_ = std::move(*index);
  return set;
}

SqlResult<bool> KeyedRowSet::contains(std::span<const Value> probe) const {
  bool found = false;
  // Answering false ends the walk at the first match, so later candidates are not compared and
  // cannot raise an error.
  auto walked = probe_join_row(probe, [&](const Row&) {
    found = true;
    return false;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return found;
}

// The caller owns `casts` because its key comparisons read them during the walk, after this call
// has returned.
SqlResult<JoinKeyIndex::CandidateRows> KeyedRowSet::cross_kind_candidates(
    std::span<const Value> probe, ProbeCasts& casts) const {
  if (buffer::is_cancelled(cancel_)) return interrupted();
  CancellationPoll poll(cancel_);
  return build_join_key_index(index_, probe, spec_, rows_, poll, &casts);
}

SqlResult<std::vector<Row>> distinct_key_tuples(std::span<const Row> rows,
                                                std::span<const KeyColumn> keys,
                                                const buffer::CancelFlag* cancel) {
  RowKeyTable seen(KeyEquality::Sql);
  std::vector<Row> tuples;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    for (const KeyColumn& key : keys) seen.add_built_value(rows[i][key.position]);
    if (!seen.place_built().inserted) continue;
    // A newly placed key is the last one, hence size() - 1. It is copied into a row that does not
    // depend on the table, which is local.
    const std::span<const Value> tuple = seen.key(seen.size() - 1);
    tuples.emplace_back(tuple.begin(), tuple.end());
  }
  return tuples;
}

std::unexpected<SqlError> KeyedRowSet::interrupted() {
  return std::unexpected(interrupted_error());
}

}  // namespace keldorn::sql
