#include "keldorn-sql/executor/join/point_read_join.h"

#include <iterator>
#include <numeric>
#include <utility>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/aggregate/group_eval_scope.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"
#include "keldorn-sql/json/cancellation_poll.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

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

// Reads partners by key with one decode layout for the whole join.
class PartnerReader {
 public:
  PartnerReader(const TableReadContext& from, const TableSchema& table)
      : from_(from), table_(table), layout_(build_scan_layout(table, all_columns(table))) {}

  SqlResult<std::optional<Row>> read(const Value& key) {
    key_.clear();
    encode_key_row(std::span<const Value>(&key, 1), key_);
    auto value = from_.snapshot != nullptr ? from_.snapshot->snapshot_get(table_.name, key_)
                                           : txn::table_get(*from_.write, table_.name, key_);
    if (!value) return std::unexpected(SqlError::storage(value.error()));
    if (!*value) return std::nullopt;
    auto row = decode_scan_row_alloc(layout_, key_, **value, from_.cancel);
    if (!row) return std::unexpected(std::move(row.error()));
    return std::move(*row);
  }

 private:
  static std::vector<std::size_t> all_columns(const TableSchema& table) {
    std::vector<std::size_t> all(table.columns.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    return all;
  }

  const TableReadContext& from_;
  const TableSchema& table_;
  ColumnScanLayout layout_;
  ByteBuffer key_;
};

}  // namespace

SqlResult<std::optional<std::vector<Row>>> try_point_read_join(
    const TableReadContext& from, std::vector<Row>& left, const JoinSource& right,
    const JoinInputs& in, const JoinKeySpec& spec, PointReads mode) {
  if (!applies(from, left, right, in, spec, mode)) return std::nullopt;
  CancellationPoll poll(from.cancel);
  EvalContext context;
  context.columns = in.joined_columns;
  context.cancel = from.cancel;
  if (buffer::is_cancelled(from.cancel)) return std::unexpected(interrupted_error());
  PartnerReader reader(from, *right.table);
  std::vector<Row> out;
  out.reserve(left.size());
  for (Row& l : left) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    const Value& key = l[spec.pairs[0].left];
    std::optional<Row> partner;
    if (!key.is_null()) {
      auto read = reader.read(key);
      if (!read) return std::unexpected(std::move(read.error()));
      partner = std::move(*read);
    }
    if (!partner) {
      if (in.join_type == JoinType::Left) {
        out.push_back(join_row_consuming_left(std::move(l), nullptr, in.right_width, nullptr));
      }
      continue;
    }
    // The partner is read for this row alone: its values move into the joined row.
    Row joined = std::move(l);
    joined.reserve(in.left_width + in.right_width);
    joined.insert(joined.end(), std::make_move_iterator(partner->begin()),
                  std::make_move_iterator(partner->end()));
    bool matched = true;
    if (!spec.keys_only && in.on != nullptr && *in.on) {
      context.row = joined;
      auto keep = eval_expr(**in.on, EvalCall{context, in.applier});
      if (!keep) return std::unexpected(std::move(keep.error()));
      matched = condition_truth(*keep);
    }
    if (matched) {
      out.push_back(std::move(joined));
    } else if (in.join_type == JoinType::Left) {
      // The left values lead the joined row: cut back to them and pad.
      joined.resize(in.left_width);
      out.push_back(join_row_consuming_left(std::move(joined), nullptr, in.right_width, nullptr));
    }
  }
  left.clear();
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace keldorn::sql
