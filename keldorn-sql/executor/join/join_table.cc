#include "keldorn-sql/executor/join/join_table.h"

#include <algorithm>
#include <utility>

#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

// Fills the integer table of one key column; false when some key is of another kind.
SqlResult<bool> fill_integer_table(std::span<const Row> right, std::size_t key,
                                   CancellationPoll& poll, JoinTable::IntegerTable& out) {
  out.rows.reserve(right.size());
  for (std::size_t r = 0; r < right.size(); ++r) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    const Value& v = right[r][key];
    if (v.is_null()) continue;
    if (v.tag() != ValueTag::Integer) return false;
    out.rows[v.as_integer()].push_back(static_cast<std::uint32_t>(r));
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return true;
}

SqlResult<void> fill_table(std::span<const Row> right, const JoinKeySpec& spec,
                           CancellationPoll& poll, JoinTable& out) {
  if (!spec.keys_only || spec.pairs.empty()) return {};
  if (spec.pairs.size() == 1) {
    auto& integers = out.table.emplace<JoinTable::IntegerTable>();
    auto filled = fill_integer_table(right, spec.pairs.front().right, poll, integers);
    if (!filled) return std::unexpected(std::move(filled.error()));
    if (*filled) return {};
  }
  auto index = prepare_join_keys(right, spec, poll);
  if (!index) return std::unexpected(std::move(index.error()));
  out.table.emplace<JoinTable::KeyIndex>(std::move(*index));
  return {};
}

}  // namespace

std::optional<JoinTable> JoinTableBuilder::next() {
  if (ended_ || step_ >= std::min(right_rows_.size(), specs_.size())) return std::nullopt;
  const std::size_t step = step_++;
  if (buffer::is_cancelled(cancel_)) {
    error_ = interrupted_error();
    ended_ = true;
    return std::nullopt;
  }
  // Each step polls on a countdown of its own.
  CancellationPoll poll(cancel_);
  std::optional<JoinTable> table(std::in_place);
  if (auto filled = fill_table(right_rows_[step], specs_[step], poll, *table); !filled) {
    error_ = std::move(filled.error());
    ended_ = true;
    return std::nullopt;
  }
  return table;
}

JoinTableBuilder build_join_table(std::span<const std::span<const Row>> right_rows,
                                  std::span<const JoinKeySpec> specs,
                                  const buffer::CancelFlag* cancel,
                                  std::optional<SqlError>& error) {
  return JoinTableBuilder(right_rows, specs, cancel, error);
}

}  // namespace keldorn::sql
