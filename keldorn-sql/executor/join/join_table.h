// The table a compiled join keeps over one JOIN clause's inner rows, built once per
// commit generation: an integer map when the clause's keys alone decide the match on
// one key pair whose inner values are all Integer or NULL (integer key to the ascending
// indexes of the inner rows holding it, NULL keys left out), the general key table of
// the keyed join otherwise, and none when the ON condition decides (it is evaluated on
// every candidate, and the key table is built per run). `emit_join_rows` joins left
// rows through an integer map with the order and NULL padding of the general join.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/join/integer_key_hash.h"
#include "keldorn-sql/executor/join/join_output_limit.h"
#include "keldorn-sql/executor/join/join_plan.h"
#include "keldorn-sql/executor/join/join_projection.h"
#include "keldorn-sql/executor/join/keys/join_key_index.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct IntegerMap {
  std::size_t right_key = 0;
  std::unordered_map<std::int64_t, std::vector<std::uint32_t>, IntegerKeyHash> rows;
};

using KeyTable = JoinKeyIndex;

using JoinTable = std::variant<std::monostate, IntegerMap, KeyTable>;

// Interrupted when the flag is set on entry, every 256 rows while filling the integer
// map, and after it.
SqlResult<JoinTable> build_join_table(std::span<const Row> inner, const JoinSpec& spec,
                                      const buffer::CancelFlag* cancel);

// The left rows (each holding an Integer or NULL at `left_key`) joined to `inner`
// through `map`: each left row's matches in inner order, an unmatched left row padded in
// its place (LEFT, FULL), then the inner rows that matched nothing, padded (RIGHT,
// FULL). `output`, when given, picks the columns of each output row. The matched rows
// are held to the output limit.
struct IntegerJoinShape {
  JoinType join_type = JoinType::Inner;
  std::size_t left_key = 0;
  std::size_t left_width = 0;
  std::size_t right_width = 0;
  const JoinProjection* output = nullptr;
  std::uint64_t output_byte_limit = kJoinOutputByteLimit;
};
SqlResult<std::vector<Row>> emit_join_rows(std::vector<Row> left, std::span<const Row> inner,
                                           const IntegerMap& map, const IntegerJoinShape& shape,
                                           CancellationPoll& poll);

}  // namespace keldorn::sql
