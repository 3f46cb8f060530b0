#include "keldorn-sql/executor/helpers/execute_scan.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "keldorn-base/ascii.h"
#include "keldorn-base/try.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/eval/constant_in_lists.h"
#include "keldorn-sql/executor/helpers/in_set_keys.h"
#include "keldorn-sql/executor/helpers/nan_key_walks.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/scan_layout_memo.h"
#include "keldorn-sql/executor/helpers/scan_projection.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"
#include "keldorn-sql/executor/helpers/stored_entry_filter.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/executor/scan/inverted_postings.h"
#include "keldorn-sql/planner/index_matching.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/value_order.h"
#include "keldorn-txn/read_txn.h"

namespace keldorn::sql {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

constexpr std::size_t kMinBatch = 32;
constexpr std::size_t kMaxBatch = 256;

bool starts_with(ByteView key, ByteView prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

std::vector<std::size_t> all_columns(const TableSchema& table) {
  std::vector<std::size_t> all(table.columns.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return all;
}

// Turns one stored entry into its row (whole, or the projection's output row), or
// nothing when the WHERE clause rejects it. The clause's columns are decoded into a
// buffer kept between entries, so a rejected entry allocates nothing.
class ScanDecodeContext {
 public:
  ScanDecodeContext(const TableSchema& table, const Expr* where, const buffer::CancelFlag* cancel)
      : ScanDecodeContext(table, where, cancel, all_columns(table)) {}

  ScanDecodeContext(const TableSchema& table, const Expr* where, const buffer::CancelFlag* cancel,
                    std::span<const std::size_t> columns,
                    const ScanProjection* projection = nullptr)
      : table_(table), where_(where), cancel_(cancel), projection_(projection) {
    // The clause is tested on its own columns: `columns` need not hold them.
    if (where != nullptr) where_filter_.emplace(table, *where, cancel);
    // A projected row is built from the entry; this layout serves an unprojected row.
    if (projection == nullptr) full_ = shared_scan_layout(table, columns);
  }
  ScanDecodeContext(const ScanDecodeContext&) = delete;
  ScanDecodeContext& operator=(const ScanDecodeContext&) = delete;

  SqlResult<std::optional<Row>> scan_emit_row(ByteView key, ByteView value) const {
    if (where_ == nullptr) return decode_scan_output_row(key, value);
    return filter_and_decode_row(key, value);
  }

  // The clause's columns first, the rest only for an entry that passes: one the stored
  // cells pass decodes only its output, one passed on its decoded clause columns is
  // completed from them.
  SqlResult<std::optional<Row>> filter_and_decode_row(ByteView key, ByteView value) const {
    auto verdict = where_filter_->test(key, value);
    if (!verdict) return std::unexpected(std::move(verdict.error()));
    if (*verdict == StoredEntryFilter::Verdict::Fails) return std::optional<Row>();
    if (*verdict == StoredEntryFilter::Verdict::PassesOnCells)
      return decode_scan_output_row(key, value);
    if (projection_ != nullptr) return project(key, value);
    auto whole = decode_filter_columns(where_filter_->layout(), where_filter_->decoded(), key,
                                       value, cancel_);
    if (!whole) return std::unexpected(std::move(whole.error()));
    return std::optional<Row>(std::move(*whole));
  }

  // scan_emit_row, appending the row (if any) to `rows`.
  SqlResult<void> emit_into(ByteView key, ByteView value, std::vector<Row>& rows) const {
    if (where_ == nullptr && projection_ == nullptr) {
      // Decoded in place: the row is built where it stays.
      Row& row = rows.emplace_back(full_->column_count);
      if (auto ok = decode_scan_row(*full_, key, value, row, cancel_); !ok) {
        rows.pop_back();
        return ok;
      }
      return {};
    }
    auto row = scan_emit_row(key, value);
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row) rows.push_back(std::move(**row));
    return {};
  }

  // The same with another WHERE clause, or none.
  SqlResult<std::optional<Row>> emit_unfiltered(ByteView key, ByteView value) const {
    return decode_scan_output_row(key, value);
  }

  // scan_emit_row, handing the row (if any) to `visitor`; an unprojected row the clause passes
  // on its cells, or that has no clause, is decoded into `scratch`, kept between
  // entries.
  SqlResult<void> emit_to(ByteView key, ByteView value, bool filtered, Row& scratch,
                          const ScannedRowVisitor& visitor) const {
    if (projection_ == nullptr && (where_ == nullptr || !filtered)) {
      TRY(decode_scan_row_vec(*full_, key, value, scratch, cancel_));
      return visitor(scratch);
    }
    if (where_ == nullptr || !filtered) {
      ASSIGN_OR_RETURN(auto row, decode_scan_output_row(key, value));
      return visitor(*row);
    }
    ASSIGN_OR_RETURN(auto verdict, where_filter_->test(key, value));
    if (verdict == StoredEntryFilter::Verdict::Fails) return {};
    if (verdict == StoredEntryFilter::Verdict::PassesOnCells) {
      return emit_to(key, value, false, scratch, visitor);
    }
    // Passed on its decoded clause columns: the row is finished from them, since testing
    // the clause again would run a volatile call twice.
    if (projection_ != nullptr) {
      ASSIGN_OR_RETURN(auto row, project(key, value));
      return visitor(*row);
    }
    ASSIGN_OR_RETURN(auto whole,
                     decode_filter_columns(where_filter_->layout(), where_filter_->decoded(), key,
                                           value, cancel_));
    return visitor(whole);
  }

 private:
  SqlResult<std::optional<Row>> decode_scan_output_row(ByteView key, ByteView value) const {
    if (projection_ != nullptr) return project(key, value);
    auto row = decode_scan_row_alloc(*full_, key, value, cancel_);
    if (!row) return std::unexpected(std::move(row.error()));
    return std::optional<Row>(std::move(*row));
  }

  SqlResult<std::optional<Row>> project(ByteView key, ByteView value) const {
    auto row = project_scan_row(*projection_, table_, key, value, projection_scratch_, cancel_);
    if (!row) return std::unexpected(std::move(row.error()));
    return std::optional<Row>(std::move(*row));
  }

  const TableSchema& table_;
  const Expr* where_;
  const buffer::CancelFlag* cancel_;
  const ScanProjection* projection_;
  std::shared_ptr<const ColumnScanLayout> full_;
  std::optional<StoredEntryFilter> where_filter_;
  mutable std::vector<Value> projection_scratch_;
};

// Collects rows up to the cap, or hands each to a visitor; answers whether the walk
// goes on.
struct RowSink {
  const ScanDecodeContext& emitter;
  std::optional<std::uint64_t> cap;
  std::vector<Row> rows;
  const ScannedRowVisitor* visitor = nullptr;
  Row scratch;

  bool full() const { return cap && rows.size() >= *cap; }

  SqlResult<bool> visit_scan_row(ByteView key, ByteView value) {
    if (visitor != nullptr) {
      TRY(emitter.emit_to(key, value, true, scratch, *visitor));
      return true;
    }
    if (auto ok = emitter.emit_into(key, value, rows); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    return !full();
  }

  // A row made by the caller.
  SqlResult<void> add(Row row) {
    if (visitor != nullptr) return (*visitor)(row);
    rows.push_back(std::move(row));
    return {};
  }

  // An entry of a plan that tested the clause another way: decoded as it is.
  SqlResult<void> take_unfiltered(ByteView key, ByteView value) {
    if (visitor != nullptr) return emitter.emit_to(key, value, false, scratch, *visitor);
    ASSIGN_OR_RETURN(auto row, emitter.emit_unfiltered(key, value));
    if (row) rows.push_back(std::move(*row));
    return {};
  }
};

enum class BoundVerdict : std::uint8_t { Inside, Below, Above };

// Where one key component stands against the bounds of a walk: below a lower bound
// (skip it: later keys may enter), above an upper bound (stop: keys only grow), or
// inside.
// A NULL key part counts as below: no comparison with it holds, and NULLs sort first.
BoundVerdict test_bounds(const Value& v, std::span<const RangeBound> bounds) {
  if (v.is_null() && !bounds.empty()) return BoundVerdict::Below;
  // A NaN sits at either end of the key order, never past the range.
  if (is_nan_value(v))
    return bounds_refuse_nan(bounds) ? BoundVerdict::Below : BoundVerdict::Inside;
  bool below = false;
  for (const RangeBound& b : bounds) {
    const std::weak_ordering c = compare_values_by_class(v, b.value);
    switch (b.op) {
      case BinaryOperator::Lt:
        if (c >= 0) return BoundVerdict::Above;
        break;
      case BinaryOperator::LtEq:
        if (c > 0) return BoundVerdict::Above;
        break;
      case BinaryOperator::Gt:
        below = below || c <= 0;
        break;
      case BinaryOperator::GtEq:
        below = below || c < 0;
        break;
      default:
        break;
    }
  }
  return below ? BoundVerdict::Below : BoundVerdict::Inside;
}

struct IntegerBound {
  BinaryOperator op;
  std::int64_t value;
};

// Integer bounds folded into one closed interval, so a key is placed by two
// comparisons: above `high` ends the walk, below `low` is skipped. A bound no integer
// can meet (> the largest, < the smallest) puts every key below or above.
struct IntegerInterval {
  std::int64_t low = std::numeric_limits<std::int64_t>::min();
  std::int64_t high = std::numeric_limits<std::int64_t>::max();
  bool none_above_low = false;
  bool none_below_high = false;

  BoundVerdict test(std::int64_t v) const {
    if (none_below_high || v > high) return BoundVerdict::Above;
    if (none_above_low || v < low) return BoundVerdict::Below;
    return BoundVerdict::Inside;
  }
};

struct IntegerBounds {
  std::vector<IntegerBound> list;
  IntegerInterval interval;
};

// The bounds when every one is an Integer: an integer key is then tested without
// building a value.
std::optional<IntegerBounds> integer_bounds(std::span<const RangeBound> bounds) {
  IntegerBounds out;
  IntegerInterval& in = out.interval;
  for (const RangeBound& b : bounds) {
    if (b.value.tag() != ValueTag::Integer) return std::nullopt;
    const std::int64_t v = b.value.as_integer();
    out.list.push_back({b.op, v});
    switch (b.op) {
      case BinaryOperator::Lt:
        if (v == std::numeric_limits<std::int64_t>::min()) {
          in.none_below_high = true;
        } else {
          in.high = std::min(in.high, v - 1);
        }
        break;
      case BinaryOperator::LtEq:
        in.high = std::min(in.high, v);
        break;
      case BinaryOperator::Gt:
        if (v == std::numeric_limits<std::int64_t>::max()) {
          in.none_above_low = true;
        } else {
          in.low = std::max(in.low, v + 1);
        }
        break;
      case BinaryOperator::GtEq:
        in.low = std::max(in.low, v);
        break;
      default:
        break;
    }
  }
  return out;
}

// Where a well-formed integer leading part stands against integer bounds, read in line;
// none for any other part, which key_part_verdict places.
inline std::optional<BoundVerdict> integer_part_verdict(ByteView part,
                                                        const std::optional<IntegerBounds>& ints) {
  if (!ints || part.size() < 2 || part[0] != key_tag::kInteger) return std::nullopt;
  auto decoded = read_int_key(part.subspan(1));
  if (!decoded) return std::nullopt;
  return ints->interval.test(decoded->value);
}

// Where a key whose leading part is ranged stands against the bounds.
SqlResult<BoundVerdict> key_part_verdict(ByteView part, std::span<const RangeBound> bounds,
                                         const std::optional<IntegerBounds>& ints) {
  if (auto verdict = integer_part_verdict(part, ints)) return *verdict;
  if (ints && !part.empty() && part[0] == key_tag::kInteger) {
    auto decoded = decode_int_key(part.subspan(1));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return ints->interval.test(decoded->value);
  }
  auto decoded = decode_key_value(part);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return test_bounds(decoded->value, bounds);
}

SqlResult<std::vector<Row>> run_lookup(const TableReader& from, const TableSchema& table,
                                       RowSink& sink, const ScanPlan::PkLookup& lookup) {
  if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
  Bytes key;
  encode_key_row(lookup.key_values, key);
  Bytes scratch;
  auto value = from.read(table.name, key, scratch);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::move(sink.rows);
  TRY(sink.visit_scan_row(key, **value));
  return std::move(sink.rows);
}

// How many integer keys lie inside the bounds, when both ends are bounded and that is
// few enough to reserve rows for.
std::optional<std::size_t> integer_span(std::span<const IntegerBound> bounds) {
  constexpr std::size_t kMaxReserved = 4096;
  std::optional<std::int64_t> low, high;  // inclusive
  for (const IntegerBound& b : bounds) {
    std::int64_t edge = b.value;
    switch (b.op) {
      case BinaryOperator::Gt:
      case BinaryOperator::Lt:
        if (__builtin_add_overflow(edge, b.op == BinaryOperator::Gt ? 1 : -1, &edge)) return {};
        break;
      case BinaryOperator::GtEq:
      case BinaryOperator::LtEq:
        break;
      default:
        continue;
    }
    if (b.op == BinaryOperator::Gt || b.op == BinaryOperator::GtEq) {
      low = low ? std::max(*low, edge) : edge;
    } else {
      high = high ? std::min(*high, edge) : edge;
    }
  }
  if (!low || !high || *high < *low) return std::nullopt;
  const std::uint64_t span = static_cast<std::uint64_t>(*high) - static_cast<std::uint64_t>(*low);
  if (span >= kMaxReserved) return std::nullopt;
  return static_cast<std::size_t>(span + 1);
}

// The walk of `tree` from `seek` through `visit`, with the NaN walks `nan` asks for:
// those below first, those above last, and the main walk ending where they begin.
// `more` says whether the walk above may still add anything.
template <class Visit, class More>
SqlResult<void> walk_with_nans(const TableReader& from, std::string_view tree, ByteView prefix,
                               ByteView seek, NanWalks nan, Visit& visit, More more) {
  auto side_of = [&](ByteView key) {
    return starts_with(key, prefix) ? nan_side(key.subspan(prefix.size())) : NanSide::None;
  };
  auto walk_side = [&](NanSide side) -> SqlResult<void> {
    auto step = [&](ByteView key, ByteView value) -> SqlResult<bool> {
      if (side_of(key) != side) return false;
      return visit(key, value);
    };
    return from.scan_table_range(tree, nan_walk_start(prefix, side), step);
  };
  if (nan.below) TRY(walk_side(NanSide::Below));
  if (!nan.above) return from.scan_table_range(tree, seek, visit);
  auto main = [&](ByteView key, ByteView value) -> SqlResult<bool> {
    if (side_of(key) == NanSide::Above) return false;
    return visit(key, value);
  };
  TRY(from.scan_table_range(tree, seek, main));
  if (!more()) return {};
  return walk_side(NanSide::Above);
}

NanWalks range_nan_walks(const TableSchema& table, const ScanPlan::PkRange& range) {
  return nan_walks(range.bounds,
                   !table.primary_key.empty() && real_column(table, table.primary_key[0]));
}

NanWalks index_nan_walks(const TableSchema& table, const ScanPlan::IndexScan& plan) {
  const bool real = plan.eq_count < plan.key_columns.size() &&
                    real_column(table, plan.key_columns[plan.eq_count]);
  return nan_walks(plan.range_bounds, real);
}

SqlResult<std::vector<Row>> run_range(const TableReader& from, const TableSchema& table,
                                      RowSink& sink, const ScanPlan::PkRange& range) {
  const auto ints = integer_bounds(range.bounds);
  // A narrow integer range reserves its rows once instead of growing the list.
  if (ints) {
    if (auto span = integer_span(ints->list)) {
      sink.rows.reserve(sink.cap ? std::min<std::uint64_t>(*span, *sink.cap) : *span);
    }
  }
  auto scan_key_range_row = [&](ByteView key, ByteView value) -> SqlResult<bool> {
    // The bounds test the leading component only; a well-formed integer one in line.
    std::optional<BoundVerdict> integer = integer_part_verdict(key, ints);
    BoundVerdict verdict;
    if (integer) {
      verdict = *integer;
    } else {
      auto placed = key_part_verdict(key, range.bounds, ints);
      if (!placed) return std::unexpected(std::move(placed.error()));
      verdict = *placed;
    }
    switch (verdict) {
      case BoundVerdict::Above:
        return false;
      case BoundVerdict::Below:
        return true;
      case BoundVerdict::Inside:
        break;
    }
    return sink.visit_scan_row(key, value);
  };
  if (auto walked =
          walk_with_nans(from, table.name, {}, range.start_key, range_nan_walks(table, range),
                         scan_key_range_row, [&] { return !sink.full(); });
      !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  return std::move(sink.rows);
}

SqlResult<std::vector<Row>> run_prefix(const TableReader& from, const TableSchema& table,
                                       RowSink& sink, ByteView prefix) {
  auto visit = [&](ByteView key, ByteView value) -> SqlResult<bool> {
    if (!starts_with(key, prefix)) return false;
    return sink.visit_scan_row(key, value);
  };
  if (auto walked = from.scan_table_range(table.name, prefix, visit); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  return std::move(sink.rows);
}

std::size_t index_part_count(const TableSchema& table, const ScanPlan::IndexScan& plan) {
  for (const IndexDef& index : table.indexes) {
    if (base::ascii_iequals(index.name, plan.index_name)) return index.key_parts.size();
  }
  return plan.key_columns.size();
}

// The greatest of the prefix followed by each lower bound's encoding; none without one.
// A > bound seeks to the value itself and the bound test skips the equal entries.
std::optional<Bytes> encode_scan_bound_key(ByteView prefix, std::span<const RangeBound> bounds) {
  std::optional<Bytes> best;
  for (const RangeBound& b : bounds) {
    if (b.op != BinaryOperator::Gt && b.op != BinaryOperator::GtEq) continue;
    Bytes candidate(prefix.begin(), prefix.end());
    encode_key_value(b.value, candidate);
    if (!best || std::lexicographical_compare(best->begin(), best->end(), candidate.begin(),
                                              candidate.end())) {
      best = std::move(candidate);
    }
  }
  return best;
}

// Appends the primary key an index entry points at: the value of a UNIQUE entry that
// holds it, else the key components after the index's own.
SqlResult<void> index_entry_pk_bytes(ByteView key, ByteView value, bool unique, std::size_t parts,
                                     std::size_t pk_count, Bytes& out) {
  if (unique && !value.empty()) {
    out.insert(out.end(), value.begin(), value.end());
    return {};
  }
  auto decoded = decode_key_values(key, parts + pk_count);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  for (std::size_t i = parts; i < decoded->values.size(); ++i) {
    encode_key_value(decoded->values[i], out);
  }
  return {};
}

// Where an index entry stands, from its key components after the equality prefix:
// past the walk (outside the prefix, or above the range: stop), below the range (skip
// it), or inside.
SqlResult<BoundVerdict> decode_key_component(ByteView key, const ScanPlan::IndexScan& plan,
                                             std::size_t parts,
                                             const std::optional<IntegerBounds>& ints) {
  if (!starts_with(key, plan.prefix_key)) return BoundVerdict::Above;
  if (plan.range_bounds.empty() || parts < plan.eq_count + 1) return BoundVerdict::Inside;
  // The equality parts are the prefix's bytes; the ranged part follows them.
  return key_part_verdict(key.subspan(plan.prefix_key.size()), plan.range_bounds, ints);
}

// Where an index walk starts: the greatest lower bound, else the prefix.
Bytes index_seek_key(const ScanPlan::IndexScan& plan) {
  if (auto bound = encode_scan_bound_key(plan.prefix_key, plan.range_bounds)) return *bound;
  return plan.prefix_key;
}

SqlResult<std::vector<Row>> run_index(const TableReader& from, const TableSchema& table,
                                      RowSink& sink, const ScanPlan::IndexScan& plan) {
  const std::size_t parts = index_part_count(table, plan);
  const auto ints = integer_bounds(plan.range_bounds);
  const bool batched = sink.cap.has_value() && index_scan_in_pk_order(table, plan);
  std::optional<Bytes> resume;
  while (true) {
    std::size_t batch = 0;
    if (batched) {
      if (sink.full()) break;
      const std::uint64_t missing = *sink.cap - sink.rows.size();
      batch = static_cast<std::size_t>(std::clamp<std::uint64_t>(missing, kMinBatch, kMaxBatch));
    }
    Bytes seek = resume ? *resume : index_seek_key(plan);
    std::optional<Bytes> previous = std::move(resume);
    resume.reset();
    // The batch's primary keys end to end, and where each one ends.
    Bytes keys;
    std::vector<std::size_t> key_ends;
    auto scan_prefix_row = [&](ByteView key, ByteView value) -> SqlResult<bool> {
      if (previous && std::equal(key.begin(), key.end(), previous->begin(), previous->end())) {
        return true;
      }
      auto verdict = decode_key_component(key, plan, parts, ints);
      if (!verdict) return std::unexpected(std::move(verdict.error()));
      if (*verdict == BoundVerdict::Above) return false;
      if (*verdict == BoundVerdict::Below) return true;
      auto pk =
          index_entry_pk_bytes(key, value, plan.unique, parts, table.primary_key.size(), keys);
      if (!pk) return std::unexpected(std::move(pk.error()));
      key_ends.push_back(keys.size());
      if (batched && key_ends.size() >= batch) {
        resume = Bytes(key.begin(), key.end());
        return false;
      }
      return true;
    };
    // A batched walk resumes in primary-key order, which holds no REAL key part apart.
    const NanWalks nan = batched ? NanWalks{} : index_nan_walks(table, plan);
    if (auto walked = walk_with_nans(from, plan.tree_name, plan.prefix_key, seek, nan,
                                     scan_prefix_row, [] { return true; });
        !walked) {
      return std::unexpected(std::move(walked.error()));
    }
    std::vector<ByteView> pks;
    pks.reserve(key_ends.size());
    std::size_t key_start = 0;
    for (std::size_t end : key_ends) {
      pks.emplace_back(keys.data() + key_start, end - key_start);
      key_start = end;
    }
    auto emit = [&](std::size_t index, std::optional<ByteView> value) -> SqlResult<bool> {
      // An index entry whose row is gone is passed over.
      if (!value) return true;
      if (sink.visitor != nullptr) {
        TRY(sink.visit_scan_row(pks[index], *value));
        return true;
      }
      auto row = sink.emitter.scan_emit_row(pks[index], *value);
      if (!row) return std::unexpected(std::move(row.error()));
      if (*row) sink.rows.push_back(std::move(**row));
      return !(batched && sink.full());
    };
    if (auto read = from.read_many(table.name, pks, emit); !read) {
      return std::unexpected(std::move(read.error()));
    }
    if (!batched || !resume) break;
  }
  return std::move(sink.rows);
}

SqlResult<std::vector<Row>> run_inverted(const TableReader& from, const TableSchema& table,
                                         RowSink& sink, RowSink& rechecker,
                                         const ScanPlan::InvertedScan& plan) {
  auto keys = inverted_scan_keys(from, table, plan);
  if (!keys) return std::unexpected(std::move(keys.error()));
  Bytes scratch;
  for (const Bytes& pk : *keys) {
    if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
    auto value = from.read(table.name, pk, scratch);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) continue;
    if (plan.recheck) {
      TRY(rechecker.visit_scan_row(pk, **value));
    } else {
      TRY(sink.take_unfiltered(pk, **value));
    }
  }
  if (plan.recheck) return std::move(rechecker.rows);
  return std::move(sink.rows);
}

// The rows under the keys, in key order, up to the sink's cap.
SqlResult<std::vector<Row>> run_key_set(const TableReader& from, const TableSchema& table,
                                        RowSink& sink, const InSetKeys& keys) {
  if (sink.full()) return std::move(sink.rows);
  std::vector<ByteView> pks;
  pks.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) pks.push_back(keys.key(i));
  auto emit = [&](std::size_t index, std::optional<ByteView> value) -> SqlResult<bool> {
    if (!value) return true;
    return sink.visit_scan_row(pks[index], *value);
  };
  if (auto read = from.read_many(table.name, pks, emit); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return std::move(sink.rows);
}

SqlResult<std::vector<Row>> run_plan(const TableReader& from, const TableSchema& table,
                                     const Expr* where, std::optional<std::uint64_t> row_cap,
                                     const ScanPlan& plan, std::span<const std::size_t> columns,
                                     const ScanProjection* projection,
                                     const ScannedRowVisitor* visitor = nullptr) {
  if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
  if (plan_consumes_where(plan)) where = nullptr;
  const auto* lookup = plan.get_if<ScanPlan::PkLookup>();
  const auto* range = plan.get_if<ScanPlan::PkRange>();
  // Constant IN lists are tested through one hashed set each, built here.
  SqlResult<std::optional<Expr>> hashed = std::optional<Expr>();
  if (where != nullptr) hashed = hash_constant_in_lists(*where);
  if (!hashed) return std::unexpected(std::move(hashed.error()));
  if (*hashed) where = &**hashed;
  ScanDecodeContext emitter(table, where, from.cancel(), columns, projection);
  RowSink sink{emitter, row_cap, {}, visitor, {}};
  if (lookup != nullptr) return run_lookup(from, table, sink, *lookup);
  // A key set reads fewer entries than any walk; only a point lookup reads fewer.
  if (where != nullptr) {
    if (auto keys = in_set_keys(table, *where)) return run_key_set(from, table, sink, *keys);
  }
  if (const auto* index = plan.get_if<ScanPlan::IndexScan>()) {
    return run_index(from, table, sink, *index);
  }
  if (const auto* inverted = plan.get_if<ScanPlan::InvertedScan>()) {
    // Inside the write transaction the index is not searched: the walk of every row,
    // filtered, gives the same rows.
    if (from.snapshot() == nullptr) return run_prefix(from, table, sink, {});
    ScanDecodeContext rechecker(table, &inverted->filter, from.cancel(), columns, projection);
    RowSink rechecking{rechecker, std::nullopt, {}, visitor, {}};
    return run_inverted(from, table, sink, rechecking, *inverted);
  }
  if (row_cap && *row_cap == 0) return std::vector<Row>();
  if (range != nullptr) return run_range(from, table, sink, *range);
  if (const auto* prefix = plan.get_if<ScanPlan::PkPrefix>()) {
    return run_prefix(from, table, sink, prefix->prefix_key);
  }
  // Every entry of the table becomes a row: the list is sized once, not grown.
  if (where == nullptr && !row_cap && visitor == nullptr && from.snapshot() != nullptr) {
    // A table the snapshot cannot open is reported by the walk itself.
    if (auto entry = from.snapshot()->open_read_table(table.name)) {
      sink.rows.reserve(static_cast<std::size_t>(entry->entry_count));
    }
  }
  return run_prefix(from, table, sink, {});
}

}  // namespace

bool plan_consumes_where(const ScanPlan& plan) {
  // An exact key plan's bounds are the whole clause: the walk already tested it. An
  // index walk never answers for the clause; its rows are tested again.
  if (const auto* lookup = plan.get_if<ScanPlan::PkLookup>()) return lookup->exact;
  if (const auto* range = plan.get_if<ScanPlan::PkRange>()) return range->exact;
  return false;
}

SqlResult<std::uint64_t> count_index_entries(const TableReader& from, const TableSchema& table,
                                             const ScanPlan::IndexScan& plan, std::uint64_t cap) {
  const std::size_t parts = index_part_count(table, plan);
  const auto ints = integer_bounds(plan.range_bounds);
  std::uint64_t count = 0;
  auto count_index_entry = [&](ByteView key, ByteView) -> SqlResult<bool> {
    if (count >= cap) return false;
    auto verdict = decode_key_component(key, plan, parts, ints);
    if (!verdict) return std::unexpected(std::move(verdict.error()));
    if (*verdict == BoundVerdict::Above) return false;
    if (*verdict == BoundVerdict::Inside) ++count;
    return true;
  };
  if (auto walked = walk_with_nans(from, plan.tree_name, plan.prefix_key, index_seek_key(plan),
                                   index_nan_walks(table, plan), count_index_entry,
                                   [&] { return count < cap; });
      !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  return count;
}

SqlResult<std::vector<Row>> execute_scan(const TableReader& from, const TableSchema& table,
                                         const Expr* where, std::optional<std::uint64_t> row_cap,
                                         const ScanPlan& plan) {
  return run_plan(from, table, where, row_cap, plan, all_columns(table), nullptr);
}

SqlResult<std::vector<Row>> execute_scan(const TableReader& from, const TableSchema& table,
                                         const Expr* where, std::optional<std::uint64_t> row_cap,
                                         const ScanPlan& plan,
                                         std::span<const std::size_t> columns) {
  return run_plan(from, table, where, row_cap, plan, columns, nullptr);
}

SqlResult<void> visit_scan_rows(const TableReader& from, const TableSchema& table,
                                const Expr* where, const ScanPlan& plan,
                                std::span<const std::size_t> columns, ScannedRowVisitor visitor) {
  TRY(run_plan(from, table, where, std::nullopt, plan, columns, nullptr, &visitor));
  return {};
}

SqlResult<std::vector<Row>> execute_scan_projected(const TableReader& from,
                                                   const TableSchema& table, const Expr* where,
                                                   std::optional<std::uint64_t> row_cap,
                                                   const ScanPlan& plan,
                                                   const ScanProjection& projection) {
  return run_plan(from, table, where, row_cap, plan, all_columns(table), &projection);
}

}  // namespace keldorn::sql
