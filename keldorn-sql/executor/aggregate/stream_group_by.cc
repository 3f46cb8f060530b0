#include "keldorn-sql/executor/aggregate/stream_group_by.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "keldorn-base/try.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/aggregate/aggregate_shards.h"
#include "keldorn-sql/executor/aggregate/group_expr.h"
#include "keldorn-sql/executor/helpers/aggregate_state.h"
#include "keldorn-sql/executor/helpers/execute_scan.h"
#include "keldorn-sql/executor/helpers/output_columns.h"
#include "keldorn-sql/executor/helpers/output_order.h"
#include "keldorn-sql/executor/select/distinct_rows.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/index_sort.h"

namespace keldorn::sql {
namespace {

struct Group {
  std::optional<std::int64_t> key;  // none for the NULL group
  std::vector<AggregateState> states;
};

// The groups in the order their keys first came, and where each key's group is once
// the keys stop ascending.
class GroupTable {
 public:
  explicit GroupTable(const StreamGroupByPlan& plan) : plan_(plan) {}

  Group& find_or_add(std::optional<std::int64_t> key) {
    if (!groups_.empty() && groups_[current_].key == key) return groups_[current_];
    if (!key) {
      if (!null_group_) null_group_ = add(key);
      current_ = *null_group_;
      return groups_[current_];
    }
    if (ascending_ && (last_key_ == std::nullopt || *key > *last_key_)) {
      last_key_ = key;
      current_ = add(key);
      return groups_[current_];
    }
    if (ascending_) {
      ascending_ = false;
      for (std::size_t i = 0; i < groups_.size(); ++i) {
        if (groups_[i].key) index_.emplace(*groups_[i].key, i);
      }
    }
    auto [at, inserted] = index_.try_emplace(*key, groups_.size());
    if (inserted) add(key);
    current_ = at->second;
    return groups_[current_];
  }

  // Folds in the groups of rows that come after this table's rows in the walk, as if
  // they had been folded here; false when a group's states do not merge exactly, and
  // the table is then to be dropped.
  bool merge_later(GroupTable& later) {
    for (Group& group : later.groups_) {
      Group& mine = find_or_add(group.key);
      for (std::size_t i = 0; i < mine.states.size(); ++i) {
        if (!mine.states[i].merge_later(group.states[i])) return false;
      }
    }
    return true;
  }

  // The groups in ascending key order, the NULL group first (none sorts first); a
  // cancelled sort drops them. No group is added afterwards.
  SqlResult<std::span<const Group>> sort_groups_by_key(const buffer::CancelFlag* cancel) {
    if (!ascending_ || null_group_.value_or(0) != 0) {
      auto sorted = sort_by_cached_keys(
          std::move(groups_), [](const Group& group) { return group.key; }, cancel);
      groups_.clear();
      if (!sorted) return std::unexpected(std::move(sorted.error()));
      groups_ = std::move(*sorted);
    }
    return std::span<const Group>(groups_);
  }

 private:
  std::size_t add(std::optional<std::int64_t> key) {
    Group& group = groups_.emplace_back();
    group.key = key;
    group.states = new_aggregate_accumulators(plan_.specs);
    return groups_.size() - 1;
  }

  const StreamGroupByPlan& plan_;
  std::vector<Group> groups_;
  std::size_t current_ = 0;
  std::optional<std::size_t> null_group_;
  std::optional<std::int64_t> last_key_;
  bool ascending_ = true;
  std::unordered_map<std::int64_t, std::size_t> index_;
};

// One group's output row: the key or an accumulator's value for each output, in
// order; the first failing accumulator fails the row.
SqlResult<Row> group_row(const StreamGroupByPlan& plan, const Group& group) {
  Row out;
  out.reserve(plan.outputs.size());
  for (const GroupOutput& output : plan.outputs) {
    if (output.group_key) {
      out.push_back(group.key ? Value::integer(*group.key) : Value::null());
      continue;
    }
    ASSIGN_OR_RETURN(Value v, group.states[output.accumulator].finish());
    out.push_back(std::move(v));
  }
  return out;
}

// The group key of a row: none for NULL; false when the key is neither an INTEGER nor
// NULL and the statement is declined.
bool group_key_of(const Value& key, std::optional<std::int64_t>& out) {
  if (key.tag() == ValueTag::Integer) {
    out = key.as_integer();
    return true;
  }
  out.reset();
  return key.is_null();
}

// The output rows of the folded groups, in ascending key order as the materialising
// path gives them, then sorted stably by the plan's ORDER BY of output columns.
SqlResult<QueryResult> emit_sorted_group_rows(const TableReader& from,
                                              const StreamGroupByPlan& plan, GroupTable& groups) {
  CancellationPoll poll(from.cancel());
  TRY(poll.check());
  std::vector<OrderTerm> terms;
  if (!plan.order_by.empty()) {
    const ColumnMap output_map =
        build_column_map(plan.output_columns.keys, plan.output_columns.collations);
    ASSIGN_OR_RETURN(
        terms, resolve_order_terms(plan.order_by, plan.output_columns, output_map, output_map));
  }
  std::vector<Row> rows, keys;
  ASSIGN_OR_RETURN(std::span<const Group> sorted, groups.sort_groups_by_key(from.cancel()));
  for (const Group& group : sorted) {
    TRY(poll.step());
    ASSIGN_OR_RETURN(Row row, group_row(plan, group));
    if (!terms.empty()) {
      Row key;
      key.reserve(terms.size());
      for (const OrderTerm& term : terms) key.push_back(row[*term.output_position]);
      keys.push_back(std::move(key));
    }
    rows.push_back(std::move(row));
  }
  if (!terms.empty()) TRY(sort_by_key_rows(rows, keys, terms, from.cancel()));
  TRY(poll.check());
  std::vector<std::string> names;
  names.reserve(plan.outputs.size());
  for (const GroupOutput& output : plan.outputs) names.push_back(output.name);
  return QueryResult{std::move(names), std::move(rows)};
}

// The groups of the rows `feed` hands to the fold it is given, finished as the
// materialising path finishes them; none when a key or the feed declines.
template <typename Feed>
SqlResult<std::optional<QueryResult>> fold_groups(const TableReader& from, const TableSchema& table,
                                                  const StreamGroupByPlan& plan, Feed feed) {
  const ColumnMap columns = build_column_map(table.columns);
  const GroupEvalScope scope{&columns, from.cancel(), nullptr, table.columns.size()};
  GroupTable groups(plan);
  bool declined = false;
  auto fold = [&](std::span<const Value> row) -> SqlResult<void> {
    if (declined) return {};
    std::optional<std::int64_t> group_key;
    if (!group_key_of(row[plan.group_column], group_key)) {
      declined = true;
      return {};
    }
    aggregate_row(groups.find_or_add(group_key).states, row, scope);
    return {};
  };
  ASSIGN_OR_RETURN(bool fed, feed(fold));
  if (declined || !fed) return std::optional<QueryResult>();
  ASSIGN_OR_RETURN(QueryResult result, emit_sorted_group_rows(from, plan, groups));
  return std::optional<QueryResult>(std::move(result));
}

enum class ShardedFold : std::uint8_t { Folded, Declined, Unsharded };

// The groups of the whole table folded chunk by chunk on several threads and merged in
// chunk order (key order) into `merged`. Unsharded when the walk is not to be cut, or a
// merge would not be exact: the caller then walks the table in one pass. The first
// failed chunk in chunk order gives the statement's error.
SqlResult<ShardedFold> fold_groups_in_shards(const TableReader& from, const TableSchema& table,
                                             const StreamGroupByPlan& plan,
                                             const AggregateShards& shards,
                                             std::optional<GroupTable>& merged) {
  ASSIGN_OR_RETURN(std::optional<ShardedWalk> walk,
                   plan_sharded_walk(from, table, plan.specs, plan.group_column, shards));
  if (!walk) return ShardedFold::Unsharded;
  const ColumnMap columns = build_column_map(table.columns);
  const GroupEvalScope scope{&columns, from.cancel(), nullptr, table.columns.size()};
  const std::size_t count = walk->chunks.chunk_count();
  std::vector<GroupTable> groups;
  groups.reserve(count);
  for (std::size_t i = 0; i < count; ++i) groups.emplace_back(plan);
  // One byte per chunk: each chunk's thread writes only its own.
  std::vector<std::uint8_t> declined(count, 0);
  auto fold = [&](std::size_t chunk, std::span<const Value> row) -> SqlResult<void> {
    if (declined[chunk] != 0) return {};
    std::optional<std::int64_t> group_key;
    if (!group_key_of(row[plan.group_column], group_key)) {
      declined[chunk] = 1;
      return {};
    }
    aggregate_row(groups[chunk].find_or_add(group_key).states, row, scope);
    return {};
  };
  for (std::optional<SqlError>& error : aggregate_shards_parallel(*walk, from.cancel(), fold)) {
    if (error) return std::unexpected(std::move(*error));
  }
  if (std::ranges::find(declined, 1) != declined.end()) {
    if (shards.chunks_used != nullptr) *shards.chunks_used = count;
    return ShardedFold::Declined;
  }
  for (std::size_t i = 1; i < count; ++i) {
    if (!groups.front().merge_later(groups[i])) return ShardedFold::Unsharded;
  }
  if (shards.chunks_used != nullptr) *shards.chunks_used = count;
  merged.emplace(std::move(groups.front()));
  return ShardedFold::Folded;
}

}  // namespace

SqlResult<std::optional<QueryResult>> stream_group_by(
    const TableReader& from, const TableSchema& table, const SelectStmt& stmt,
    const StreamGroupByPlan& plan, const ScanPlan& access, std::span<const std::size_t> needed,
    const AggregateShards& shards) {
  const Expr* where = stmt.where_clause ? &*stmt.where_clause : nullptr;
  if (where == nullptr && access.get_if<ScanPlan::FullScan>() != nullptr) {
    std::optional<GroupTable> merged;
    ASSIGN_OR_RETURN(ShardedFold sharded, fold_groups_in_shards(from, table, plan, shards, merged));
    if (sharded == ShardedFold::Declined) return std::optional<QueryResult>();
    if (sharded == ShardedFold::Folded) {
      ASSIGN_OR_RETURN(QueryResult result, emit_sorted_group_rows(from, plan, *merged));
      return std::optional<QueryResult>(std::move(result));
    }
  }
  return fold_groups(from, table, plan, [&](auto& fold) -> SqlResult<bool> {
    TRY(visit_scan_rows(from, table, where, access, needed, fold));
    return true;
  });
}

bool folds_in_any_order(const StreamGroupByPlan& plan) {
  for (const AggregateSpec& spec : plan.specs) {
    if (spec.kind == AggregateKind::CountStar) {
      if (spec.filter) return false;
      continue;
    }
    const bool order_free = spec.kind == AggregateKind::Count || spec.kind == AggregateKind::Min ||
                            spec.kind == AggregateKind::Max;
    if (!order_free || !spec.input_slot) return false;
  }
  return true;
}

SqlResult<std::optional<QueryResult>> stream_group_by_fed(
    const TableReader& from, const TableSchema& table, const StreamGroupByPlan& plan,
    const std::function<SqlResult<bool>(const GroupRowFold&)>& feed) {
  return fold_groups(from, table, plan,
                     [&](const GroupRowFold& fold) -> SqlResult<bool> { return feed(fold); });
}

}  // namespace keldorn::sql
