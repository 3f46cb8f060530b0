#include "keldorn-sql/executor/join/point_read_join.h"

#include <algorithm>
#include <compare>
#include <iterator>
#include <utility>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/row_template.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/condition_truth.h"

namespace keldorn::sql {
namespace {

bool applies(const TableReader& from, const std::vector<Row>& left, const JoinSource& right,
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
  if (mode == PointReads::Always || mode == PointReads::EachKey) return true;
  auto count = from.entry_count(table.name);
  return count && left.size() < *count / 8;
}

// The partners of keys lying close together, read in one forward walk over their
// stretch of the table rather than one descent per key. Each asked key keeps a run of
// `width` values in one block, so a partner costs no allocation of its own.
struct WalkedPartners {
  std::vector<std::int64_t> keys;  // ascending, distinct
  std::vector<std::uint8_t> present;
  std::vector<Value> values;
  std::size_t width = 0;
  // Left keys mostly come in ascending runs: the last hit is tried first.
  std::size_t hint = 0;

  const Value* find(std::int64_t key) {
    std::size_t at = hint;
    if (at < keys.size() && keys[at] != key) ++at;
    if (at >= keys.size() || keys[at] != key) {
      auto it = std::lower_bound(keys.begin(), keys.end(), key);
      if (it == keys.end() || *it != key) return nullptr;
      at = static_cast<std::size_t>(it - keys.begin());
    }
    hint = at;
    return present[at] ? &values[at * width] : nullptr;
  }
};

// The integer a stored one-column INTEGER key holds, or nothing for any other shape.
std::optional<std::int64_t> stored_integer_key(std::span<const std::uint8_t> key) {
  if (key.size() < 2 || key[0] != key_tag::kInteger) return std::nullopt;
  auto decoded = read_int_key(key.subspan(1));
  if (!decoded || decoded->consumed + 1 != key.size()) return std::nullopt;
  return decoded->value;
}

// A walk visits every stored key between the first and the last asked for; a gap
// wider than this between two asked keys starts a new walk (a descent of its own).
constexpr std::uint64_t kWalkKeysPerPartner = 8;

// Reads partners by key with one decode layout for the whole join.
class PartnerReader {
 public:
  PartnerReader(const TableReader& from, const TableSchema& table,
                std::span<const std::size_t> needed)
      : from_(from), table_(table), layout_(build_scan_layout(table, needed)) {}

  SqlResult<std::optional<Row>> read(const Value& key) {
    key_.clear();
    encode_key_row(std::span<const Value>(&key, 1), key_);
    auto value = from_.get(table_.name, key_);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::nullopt;
    auto row = decode_scan_row_alloc(layout_, key_, **value, from_.cancel());
    if (!row) return std::unexpected(std::move(row.error()));
    return std::move(*row);
  }

  // The partners of every non-NULL Integer key at `column` of `left` (none when there
  // is no such key), read by forward walks over runs of close keys. Each partner keeps
  // the values at `kept` (table positions), or all of them when `kept` is empty.
  SqlResult<std::optional<WalkedPartners>> walk(const std::vector<Row>& left, std::size_t column,
                                                std::span<const std::size_t> kept,
                                                CancellationPoll& poll) {
    WalkedPartners found;
    found.keys.reserve(left.size());
    for (const Row& row : left) {
      if (!row[column].is_null()) found.keys.push_back(row[column].as_integer());
    }
    if (found.keys.empty()) return std::nullopt;
    if (!std::is_sorted(found.keys.begin(), found.keys.end())) {
      std::sort(found.keys.begin(), found.keys.end());
    }
    found.keys.erase(std::unique(found.keys.begin(), found.keys.end()), found.keys.end());
    const std::size_t asked = found.keys.size();
    found.width = kept.empty() ? layout_.column_count : kept.size();
    found.present.assign(asked, 0);
    found.values.resize(asked * found.width);
    const std::optional<std::vector<std::size_t>> direct = direct_offsets(kept);
    std::optional<RowTemplate> direct_template;
    if (direct) {
      cell_slots_.resize(direct->size());
      direct_template = make_row_template(table_, layout_.value_slots, *direct);
    }
    ByteBuffer start, other;
    // A stored key of another shape is ordered by its bytes against the asked key's.
    auto compare_at = [&](std::size_t i, std::optional<std::int64_t> stored,
                          std::span<const std::uint8_t> key) {
      if (stored) return found.keys[i] <=> *stored;
      other.clear();
      const Value asked_key = Value::integer(found.keys[i]);
      encode_key_row(std::span<const Value>(&asked_key, 1), other);
      return std::lexicographical_compare_three_way(other.begin(), other.end(), key.begin(),
                                                    key.end());
    };
    std::size_t next = 0, end = 0;
    auto visit = [&](std::span<const std::uint8_t> key,
                     std::span<const std::uint8_t> value) -> SqlResult<bool> {
      if (auto s = poll.step(); !s) return std::unexpected(s.error());
      const std::optional<std::int64_t> stored = stored_integer_key(key);
      // Keys asked for but absent from the table are passed by.
      auto order = std::strong_ordering::less;
      while (next < end && (order = compare_at(next, stored, key)) < 0) ++next;
      if (next == end) return false;
      if (order > 0) return true;
      if (direct_template &&
          read_row_template(*direct_template, value, &found.values[next * found.width])) {
        found.present[next++] = 1;
        return next < end;
      }
      if (direct) {
        for (std::size_t i = 0; i < direct->size(); ++i) {
          cell_slots_[i] = next * found.width + (*direct)[i];
        }
        if (auto ok = decode_columns_into(value, layout_.value_slots, cell_slots_, found.values);
            !ok) {
          return std::unexpected(std::move(ok.error()));
        }
        found.present[next++] = 1;
        return next < end;
      }
      if (auto row = decode_scan_row_vec(layout_, key, value, scratch_, from_.cancel()); !row) {
        return std::unexpected(std::move(row.error()));
      }
      Value* into = &found.values[next * found.width];
      if (kept.empty()) {
        std::move(scratch_.begin(), scratch_.end(), into);
      } else {
        for (std::size_t j = 0; j < kept.size(); ++j) into[j] = std::move(scratch_[kept[j]]);
      }
      found.present[next++] = 1;
      return next < end;
    };
    while (next < asked) {
      end = next + 1;
      while (end < asked && static_cast<std::uint64_t>(found.keys[end]) -
                                    static_cast<std::uint64_t>(found.keys[end - 1]) <=
                                kWalkKeysPerPartner) {
        ++end;
      }
      start.clear();
      const Value first = Value::integer(found.keys[next]);
      encode_key_row(std::span<const Value>(&first, 1), start);
      if (auto walked = from_.scan_table_range(table_.name, start, visit); !walked) {
        return std::unexpected(std::move(walked.error()));
      }
      // The walk ends at the run's last key or at the table's end.
      next = end;
    }
    return found;
  }

 private:
  // When the kept values are all stored cells (no key column, DEFAULT or VIRTUAL column
  // is read), a partner's cells decode straight into its run of kept values, at these
  // offsets in the layout's cell order; none sends each partner through the layout.
  std::optional<std::vector<std::size_t>> direct_offsets(std::span<const std::size_t> kept) const {
    if (kept.empty() || !layout_.key_columns.empty() || !layout_.defaults.empty() ||
        !layout_.virtual_columns.empty() || layout_.value_columns.size() != kept.size()) {
      return std::nullopt;
    }
    std::vector<std::size_t> offsets;
    for (std::size_t position : layout_.value_columns) {
      auto it = std::find(kept.begin(), kept.end(), position);
      if (it == kept.end()) return std::nullopt;
      offsets.push_back(static_cast<std::size_t>(it - kept.begin()));
    }
    return offsets;
  }

  const TableReader& from_;
  const TableSchema& table_;
  ColumnScanLayout layout_;
  ByteBuffer key_;
  Row scratch_;
  std::vector<std::size_t> cell_slots_;
};

}  // namespace

SqlResult<std::optional<std::vector<Row>>> try_point_read_join(
    const TableReader& from, std::vector<Row>& left, const JoinSource& right, const JoinInputs& in,
    const JoinKeySpec& spec, PointReads mode, std::span<const std::size_t> right_needed) {
  if (!applies(from, left, right, in, spec, mode)) return std::nullopt;
  // With a residual condition the ON clause runs on whole joined rows.
  const JoinProjection* projection = spec.keys_only ? in.projection : nullptr;
  CancellationPoll poll(from.cancel());
  EvalContext context;
  context.columns = in.joined_columns;
  context.cancel = from.cancel();
  if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
  // A projected join keeps only its right picks: the partner's key, known from the left
  // row, need not be decoded unless picked.
  std::vector<std::size_t> picked;
  if (projection != nullptr) {
    for (const JoinPick& pick : projection->picks) {
      if (pick.from_right) picked.push_back(pick.index);
    }
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  }
  PartnerReader reader(from, *right.table,
                       projection != nullptr ? std::span<const std::size_t>(picked) : right_needed);
  // Walked partners keep only the picked values, which the projection then reads in
  // their kept order.
  std::optional<JoinProjection> compact;
  if (projection != nullptr) {
    compact = *projection;
    for (JoinPick& pick : compact->picks) {
      if (!pick.from_right) continue;
      pick.index = static_cast<std::size_t>(
          std::lower_bound(picked.begin(), picked.end(), pick.index) - picked.begin());
    }
  }
  std::optional<WalkedPartners> walked;
  if (mode != PointReads::EachKey) {
    auto close = reader.walk(left, spec.pairs[0].left, picked, poll);
    if (!close) return std::unexpected(std::move(close.error()));
    walked = std::move(*close);
  }
  // Joined rows replace their left rows in place, in order: a left row yields at most
  // one joined row, so the write position never passes the read position.
  std::size_t kept = 0;
  for (Row& l : left) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    const Value& key = l[spec.pairs[0].left];
    // Read for this row alone, its values can move into the joined row.
    std::optional<Row> fetched;
    const Value* partner = nullptr;
    if (key.is_null()) {
    } else if (walked) {
      partner = walked->find(key.as_integer());
    } else {
      auto read = reader.read(key);
      if (!read) return std::unexpected(std::move(read.error()));
      fetched = std::move(*read);
      if (fetched) partner = fetched->data();
    }
    if (partner == nullptr) {
      if (in.join_type == JoinType::Left) {
        left[kept++] =
            project_join_row_consuming_left(std::move(l), nullptr, in.right_width, projection);
      }
      continue;
    }
    const std::span<const Value> partner_values(partner, fetched ? fetched->size() : walked->width);
    if (projection != nullptr) {
      left[kept++] = project_join_row_consuming_left(std::move(l), partner_values,
                                                     fetched ? projection : &*compact);
      continue;
    }
    Row joined = std::move(l);
    joined.reserve(in.left_width + in.right_width);
    if (fetched) {
      joined.insert(joined.end(), std::make_move_iterator(fetched->begin()),
                    std::make_move_iterator(fetched->end()));
    } else {
      joined.insert(joined.end(), partner_values.begin(), partner_values.end());
    }
    bool matched = true;
    if (!spec.keys_only && in.on != nullptr && *in.on) {
      context.row = joined;
      auto keep = eval_expr(**in.on, EvalCall{context, in.applier});
      if (!keep) return std::unexpected(std::move(keep.error()));
      matched = condition_truth(*keep);
    }
    if (matched) {
      left[kept++] = std::move(joined);
    } else if (in.join_type == JoinType::Left) {
      // The left values lead the joined row: cut back to them and pad.
      joined.resize(in.left_width);
      left[kept++] =
          project_join_row_consuming_left(std::move(joined), nullptr, in.right_width, nullptr);
    }
  }
  left.resize(kept);
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return std::move(left);
}

}  // namespace keldorn::sql
