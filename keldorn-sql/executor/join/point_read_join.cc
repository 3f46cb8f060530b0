#include "keldorn-sql/executor/join/point_read_join.h"

#include <utility>

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/aggregate/group_eval_scope.h"
#include "keldorn-sql/json/cancellation_poll.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql {
namespace {

bool applies(const TableReadContext& from, const std::vector<Row>& left, const JoinSource& right,
             const JoinInputs& in, const JoinKeySpec& spec, PointReads mode) {
  if (mode == PointReads::Never) return false;
  if (in.join_type != JoinType::Inner && in.join_type != JoinType::Left) return false;
  if (spec.pairs.size() != 1) return false;
  const TableSchema& table = *right.table;
  const std::size_t key = spec.pairs[0].right;
  if (table.primary_key.size() != 1 || table.primary_key[0] != key) return false;
  if (table.columns[key].data_type.tag != ValueTag::Integer) return false;
  for (const Row& row : left) {
    const Value& v = row[spec.pairs[0].left];
    if (!v.is_null() && v.tag() != ValueTag::Integer) return false;
  }
  if (mode == PointReads::Always) return true;
  if (from.snapshot != nullptr) {
    auto opened = from.snapshot->open_read_table(table.name);
    return opened && left.size() < opened->entry_count / 8;
  }
  auto count = txn::table_entry_count(*from.write, table.name);
  return count && left.size() < *count / 8;
}

}  // namespace

SqlResult<std::optional<std::vector<Row>>> try_point_read_join(
    const TableReadContext& from, std::vector<Row>& left, const JoinSource& right,
    const JoinInputs& in, const JoinKeySpec& spec, PointReads mode) {
  if (!applies(from, left, right, in, spec, mode)) return std::nullopt;
  CancellationPoll poll(from.cancel);
  EvalContext context;
  context.columns = in.joined_columns;
  context.cancel = from.cancel;
  std::vector<Row> out;
  out.reserve(left.size());
  for (Row& l : left) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    const Value& key = l[spec.pairs[0].left];
    std::vector<Row> partner;
    if (!key.is_null()) {
      ScanPlan plan;
      plan.node = ScanPlan::PkLookup{{key}, false};
      auto read = read_table_rows(from, *right.table, plan);
      if (!read) return std::unexpected(std::move(read.error()));
      partner = std::move(*read);
    }
    bool matched = false;
    if (!partner.empty()) {
      Row joined = join_row_copy(&l, &partner[0], in.left_width, in.right_width, nullptr);
      matched = true;
      if (!spec.keys_only && in.on != nullptr && *in.on) {
        context.row = joined;
        auto keep = eval_expr(**in.on, EvalCall{context, in.applier});
        if (!keep) return std::unexpected(std::move(keep.error()));
        matched = condition_truth(*keep);
      }
      if (matched) out.push_back(std::move(joined));
    }
    if (!matched && in.join_type == JoinType::Left) {
      out.push_back(join_row_consuming_left(std::move(l), nullptr, in.right_width, nullptr));
    }
  }
  left.clear();
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace keldorn::sql
