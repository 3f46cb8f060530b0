// The right side of an INNER or LEFT join read by primary key instead of whole: when
// the join's one key pair meets the right table's one-column INTEGER primary key, every
// left key is an Integer or NULL, and the left rows are fewer than an eighth of the
// right table's stored rows, each left row reads its one partner (the ON condition, when
// it holds more than the key, decides on it). Rows and order are those of the full join.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/executor/helpers/join_sources.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/executor/join/hash_join.h"
#include "keldorn-sql/executor/join/keys/join_keys.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// Auto applies the size rule; Always and Never force the choice where the join allows
// point reads at all (tests compare the routes). The left keys, sorted, are read by
// forward walks, one over each run of keys lying close together; EachKey is Always
// with a descent per left row.
enum class PointReads : std::uint8_t { Auto, Always, EachKey, Never };

// The joined rows, or nothing (left untouched) when point reads do not apply. A partner
// decodes only `right_needed` (sorted table positions); a keys-only join honours the
// inputs' projection, and then decodes only the right columns it picks.
SqlResult<std::optional<std::vector<Row>>> try_point_read_join(
    const TableReader& from, std::vector<Row>& left, const JoinSource& right,
    const JoinInputs& inputs, const JoinKeySpec& spec, PointReads mode,
    std::span<const std::size_t> right_needed);

}  // namespace keldorn::sql
