/*
 * Finds candidate build rows for a probe by hashing both sides after the casts that let their
 * kinds meet. The first call builds the typed index, or learns that the build rows have no common
 * signature. A probe that fits the typed index is answered there; the others go to the column
 * index, built when first needed. Both builds run outside the lock, so concurrent probes may do
 * the same work twice, but the first result stored under the lock is the one kept.
 */
#include "keldorn-sql/executor/join/keys/cross_kind_index.h"

#include <limits>
#include <utility>

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/executor/join/keys/join_key_index.h"
#include "keldorn-sql/types/collated_key.h"
#include "keldorn-sql/types/value_hash.h"

namespace keldorn::sql {
namespace {

constexpr std::uint64_t kSeed = 0xf1357aea2e62a9c5ULL;

// The column maps: 0 every value, then per date/time kind its own values (odd) and the
// Integer and Text values cast to it (even); map 5 holds Dates cast to Timestamp too.
enum ColumnMapIndex : std::size_t {
  kExact = 0,
  kDates = 1,
  kCastToDate = 2,
  kTimes = 3,
  kCastToTime = 4,
  kTimestamps = 5,
  kCastToTimestamp = 6,
  kIntervals = 7,
  kCastToInterval = 8,
};

constexpr DataType kDate = DataType::of(ValueTag::Date);
constexpr DataType kTime = DataType::of(ValueTag::Time);
constexpr DataType kTimestamp = DataType::of(ValueTag::Timestamp);
constexpr DataType kInterval = DataType::of(ValueTag::Interval);

bool integer_or_text(ValueTag t) {
  return t == ValueTag::Integer || t == ValueTag::Text;
}
bool date_or_time(ValueTag t) {
  return t == ValueTag::Time || t == ValueTag::Date || t == ValueTag::Timestamp ||
         t == ValueTag::Interval;
}

// The shorter of the two vectors sets the number of keys, so the loops below can index pairs and
// collations alike: 3 pairs with 2 collations use 2 keys.
std::size_t key_count(const JoinKeySpec& spec) {
  return std::min(spec.pairs.size(), spec.collations.size());
}

// The build side reads the right half of a pair and the probe side the left half. Positions are
// not checked, so the row must be as wide as the spec expects.
const Value& key_value(std::span<const Value> row, const JoinKeySpec& spec, std::size_t k,
                       bool build_side) {
  return row[build_side ? spec.pairs[k].right : spec.pairs[k].left];
}

// Looks at build rows only. One key value that matches nothing rules out the whole row, since a
// match needs every key to be equal.
bool has_unmatchable_key(std::span<const Value> row, const JoinKeySpec& spec) {
  for (std::size_t k = 0; k < key_count(spec); ++k) {
    if (matches_nothing(key_value(row, spec, k, true))) return true;
  }
  return false;
}

// Rows with equal signatures can share one list of casts, which is what lets the typed index fix
// its casts once.
std::vector<DataType> key_signature(std::span<const Value> row, const JoinKeySpec& spec,
                                    bool build_side) {
  std::vector<DataType> signature;
  signature.reserve(key_count(spec));
  for (std::size_t k = 0; k < key_count(spec); ++k) {
    signature.push_back(value_data_type(key_value(row, spec, k, build_side)));
  }
  return signature;
}

// Whether a row's key values have these kinds (and vector lengths).
bool has_signature(std::span<const Value> row, const JoinKeySpec& spec,
                   std::span<const DataType> signature, bool build_side) {
  if (signature.size() != key_count(spec)) return false;
  for (std::size_t k = 0; k < signature.size(); ++k) {
    if (value_data_type(key_value(row, spec, k, build_side)) != signature[k]) return false;
  }
  return true;
}

// Picks the casts for one key from the two kinds. A Text probe against a Date build casts the
// probe to Date and leaves the build value alone; a Date probe against a Text build does the
// reverse. Date against Timestamp, either way round, sets Timestamp as the target for both sides.
// Other combinations get no cast.
KeyCast key_cast(DataType probe, DataType build) {
  if (integer_or_text(probe.tag) && date_or_time(build.tag)) return KeyCast{build, std::nullopt};
  if (integer_or_text(build.tag) && date_or_time(probe.tag)) return KeyCast{std::nullopt, probe};
  if ((probe.tag == ValueTag::Date && build.tag == ValueTag::Timestamp) ||
      (probe.tag == ValueTag::Timestamp && build.tag == ValueTag::Date)) {
    return KeyCast{kTimestamp, kTimestamp};
  }
  return KeyCast{};
}

// The key hash after the casts; none for a key that matches nothing or a failed cast.
// A value cast to meet an uncast one hashes as that one does, under the key's collation
// (so that, with no build value cast, the build rows hash as in the primary map); two
// cast values hash with none. `kept` receives, for its first keys, the probe value
// after its cast where only the probe is cast; its other entries are left alone.
std::optional<std::uint64_t> cast_key_hash(std::span<const Value> row, const JoinKeySpec& spec,
                                           std::span<const KeyCast> casts, bool build_side,
                                           std::span<std::optional<Value>> kept = {}) {
  // The starting value has to agree with the one behind the primary map, because a typed index
  // marked primary looks this hash up in that map's chains.
  ValueHasher hasher(spec.pairs.size() * kSeed);
  const std::size_t n = std::min(key_count(spec), casts.size());
  for (std::size_t k = 0; k < n; ++k) {
    const Value& v = key_value(row, spec, k, build_side);
    if (matches_nothing(v)) return std::nullopt;
    const std::optional<DataType>& target = build_side ? casts[k].build : casts[k].probe;
    if (!target) {
      hash_key_value(v, spec.collations[k], hasher);
      continue;
    }
    std::optional<Value> cast = cast_value(v, *target);
    if (!cast || matches_nothing(*cast)) return std::nullopt;
    const bool both_cast = casts[k].probe && casts[k].build;
    hash_key_value(*cast, both_cast ? 0 : spec.collations[k], hasher);
    // The cast value is moved out only after it has been hashed. Build-side calls pass no span, so
    // the size test keeps them from storing anything.
    if (k < kept.size() && !casts[k].build) kept[k] = std::move(cast);
  }
  return hasher.finish();
}

// The seed here does not depend on the number of keys, so one set of column maps serves every key
// that shares the column.
std::uint64_t value_hash(const Value& v, std::uint8_t collation) {
  ValueHasher hasher(kSeed);
  hash_key_value(v, collation, hasher);
  return hasher.finish();
}

// Cast values hash with collation 0, so the date/time value they are meant to meet must be hashed
// with 0 as well; the column maps and their probes both do this.
std::optional<std::uint64_t> cast_hash(const Value& v, DataType target) {
  std::optional<Value> cast = cast_value(v, target);
  if (!cast || matches_nothing(*cast)) return std::nullopt;
  return value_hash(*cast, 0);
}

void push_row(RowNumberMap& map, std::uint64_t hash, std::uint32_t row) {
  map[hash].push_back(row);
}

void push_cast(RowNumberMap& map, const Value& v, DataType target, std::uint32_t row) {
  if (auto hash = cast_hash(v, target)) push_row(map, *hash, row);
}

// The typed index for this probe's signature, or null when the indexed rows do not
// share one signature (or there are none).
SqlResult<std::shared_ptr<const TypedKeyIndex>> build_typed_index(std::span<const Value> probe,
                                                                  const JoinKeySpec& spec,
                                                                  std::span<const Row> build,
                                                                  CancellationPoll& poll) {
  std::optional<std::vector<DataType>> signature;
  bool uniform = true;
  for (const Row& row : build) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    // Rows that can match nothing are passed over before the comparison, so their kinds do not
    // spoil a signature the other rows share.
    if (!uniform || has_unmatchable_key(row, spec)) continue;
    if (!signature) {
      signature = key_signature(row, spec, true);
    } else {
      uniform = has_signature(row, spec, *signature, true);
    }
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  // A null pointer inside a success is a lasting answer: the caller marks the typed index as built
  // and sends probes to the column index.
  if (!signature || !uniform) return std::shared_ptr<const TypedKeyIndex>();

  auto typed = std::make_shared<TypedKeyIndex>();
  typed->signature = key_signature(probe, spec, false);
  typed->primary = true;
  for (std::size_t k = 0; k < typed->signature.size(); ++k) {
    typed->casts.push_back(key_cast(typed->signature[k], (*signature)[k]));
    // The flag survives only while no key casts its build value. Text probes against Date builds
    // keep it; a single key with Date against Timestamp clears it.
    typed->primary = typed->primary && !typed->casts.back().build;
  }
  if (typed->primary) return std::shared_ptr<const TypedKeyIndex>(std::move(typed));
  typed->rows.reserve(build.size());
  for (std::size_t r = 0; r < build.size(); ++r) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    // A row with an unmatchable key or a failed cast yields no hash and so gets no entry. The
    // others are added in row order, which keeps each list ascending.
    if (auto hash = cast_key_hash(build[r], spec, typed->casts, true)) {
      push_row(typed->rows, *hash, static_cast<std::uint32_t>(r));
    }
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return std::shared_ptr<const TypedKeyIndex>(std::move(typed));
}

// Files one build value under every map in which a probe of some kind may look for it. A Text goes
// into the exact map under the column's collation, and into each cast map whose cast succeeds
// under collation 0. The cases here and in column_lists mirror each other, so a change to one
// needs the matching change in the other.
void index_column_value(KeyColumnIndex& column, const Value& v, std::uint32_t row) {
  push_row(column.maps[kExact], value_hash(v, column.collation), row);
  switch (v.tag()) {
    case ValueTag::Date:
      push_row(column.maps[kDates], value_hash(v, 0), row);
      push_cast(column.maps[kTimestamps], v, kTimestamp, row);
      break;
    case ValueTag::Time:
      push_row(column.maps[kTimes], value_hash(v, 0), row);
      break;
    case ValueTag::Timestamp:
      push_row(column.maps[kTimestamps], value_hash(v, 0), row);
      break;
    case ValueTag::Interval:
      push_row(column.maps[kIntervals], value_hash(v, 0), row);
      break;
    case ValueTag::Integer:
    case ValueTag::Text:
      push_cast(column.maps[kCastToDate], v, kDate, row);
      push_cast(column.maps[kCastToTime], v, kTime, row);
      push_cast(column.maps[kCastToTimestamp], v, kTimestamp, row);
      push_cast(column.maps[kCastToInterval], v, kInterval, row);
      break;
    default:
      break;
  }
}

SqlResult<std::shared_ptr<const KeyColumnIndexes>> build_column_slot(const JoinKeySpec& spec,
                                                                     std::span<const Row> build,
                                                                     CancellationPoll& poll) {
  auto slot = std::make_shared<KeyColumnIndexes>();
  for (std::size_t k = 0; k < key_count(spec); ++k) {
    const std::size_t position = spec.pairs[k].right;
    const std::uint8_t collation = spec.collations[k];
    // The current size serves both as the mark for not found and as the index a new entry will
    // take.
    std::size_t found = slot->columns.size();
    for (std::size_t c = 0; c < slot->columns.size(); ++c) {
      if (slot->columns[c].position == position && slot->columns[c].collation == collation) {
        found = c;
        break;
      }
    }
    if (found == slot->columns.size()) {
      slot->columns.emplace_back();
      slot->columns.back().position = position;
      slot->columns.back().collation = collation;
    }
    // Keys on the same build column and collation share their maps: right columns 2, 5, 2 under
    // one collation give two entries and the key mapping 0, 1, 0.
    slot->column_of_key.push_back(found);
  }
  for (std::size_t r = 0; r < build.size(); ++r) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    if (has_unmatchable_key(build[r], spec)) continue;
    for (KeyColumnIndex& column : slot->columns) {
      // The poll also steps per column, because one Integer or Text value can cost four casts.
      if (auto s = poll.step(); !s) return std::unexpected(s.error());
      index_column_value(column, build[r][column.position], static_cast<std::uint32_t>(r));
    }
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return std::shared_ptr<const KeyColumnIndexes>(std::move(slot));
}

using RowList = std::span<const std::uint32_t>;

void add_list(const RowNumberMap& map, std::optional<std::uint64_t> hash,
              std::vector<RowList>& lists) {
  if (!hash) return;
  // The span views the map's own vector, so the map must not change while the lists are in use; a
  // finished slot is handed out as const.
  if (auto it = map.find(*hash); it != map.end()) lists.emplace_back(it->second);
}

// The lists a probe value meets in one column's maps.
std::vector<RowList> column_lists(const KeyColumnIndex& column, const Value& p,
                                  std::uint8_t collation) {
  std::vector<RowList> lists;
  add_list(column.maps[kExact], value_hash(p, collation), lists);
  switch (p.tag()) {
    case ValueTag::Integer:
    case ValueTag::Text:
      // Here the probe itself is cast, so it searches the maps holding date/time values. The maps
      // of cast Integer and Text values serve the date/time probes below.
      add_list(column.maps[kDates], cast_hash(p, kDate), lists);
      add_list(column.maps[kTimes], cast_hash(p, kTime), lists);
      add_list(column.maps[kTimestamps], cast_hash(p, kTimestamp), lists);
      add_list(column.maps[kIntervals], cast_hash(p, kInterval), lists);
      break;
    case ValueTag::Time:
      add_list(column.maps[kCastToTime], value_hash(p, 0), lists);
      break;
    case ValueTag::Date:
      add_list(column.maps[kCastToDate], value_hash(p, 0), lists);
      // A Date build row equal to a Date probe is met twice, in the exact map and here through its
      // Timestamp cast; the merge removes the repeat.
      add_list(column.maps[kTimestamps], cast_hash(p, kTimestamp), lists);
      break;
    case ValueTag::Timestamp:
      add_list(column.maps[kCastToTimestamp], value_hash(p, 0), lists);
      add_list(column.maps[kTimestamps], value_hash(p, 0), lists);
      break;
    case ValueTag::Interval:
      add_list(column.maps[kCastToInterval], value_hash(p, 0), lists);
      break;
    default:
      break;
  }
  return lists;
}

// The most selective key's lists, merged into one ascending list without repeats.
SqlResult<JoinKeyIndex::CandidateRows> probe_column_slot(const KeyColumnIndexes& slot,
                                                         std::span<const Value> probe,
                                                         const JoinKeySpec& spec,
                                                         CancellationPoll& poll) {
  std::vector<RowList> best;
  std::size_t best_total = std::numeric_limits<std::size_t>::max();
  const std::size_t n = std::min(key_count(spec), slot.column_of_key.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    const KeyColumnIndex& column = slot.columns[slot.column_of_key[k]];
    std::vector<RowList> lists =
        column_lists(column, key_value(probe, spec, k, false), spec.collations[k]);
    std::size_t total = 0;
    for (RowList list : lists) total += list.size();
    // Totals of 40, 3 and 7 choose the second key's lists, and a tie keeps the earlier key. The
    // other keys do not filter the result, so rows that fail them can still be among the
    // candidates.
    if (total < best_total) {
      best_total = total;
      best = std::move(lists);
    }
    // A key without any list means no row can match on all keys, so the rest need no lookup and
    // the result is empty.
    if (total == 0) break;
  }
  JoinKeyIndex::CandidateRows c;
  if (best.size() < 2) {
    c.from_list = true;
    // A single list already ascends without repeats and is passed on as a view, so the result must
    // not outlive the index.
    if (!best.empty()) c.listed = best.front();
    return c;
  }
  c.from_merged = true;
  c.merged.reserve(best_total);
  std::vector<std::size_t> at(best.size(), 0);
  for (;;) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    // The end marker doubles as the sign that all lists are used up, so it must lie above every
    // row number.
    std::uint32_t least = JoinKeyIndex::kEnd;
    for (std::size_t i = 0; i < best.size(); ++i) {
      if (at[i] < best[i].size() && best[i][at[i]] < least) least = best[i][at[i]];
    }
    if (least == JoinKeyIndex::kEnd) break;
    c.merged.push_back(least);
    // Every list whose head equals the value just taken moves on, not just the first: lists 1, 4
    // and 1, 3 merge to 1, 3, 4.
    for (std::size_t i = 0; i < best.size(); ++i) {
      if (at[i] < best[i].size() && best[i][at[i]] == least) ++at[i];
    }
  }
  return c;
}

}  // namespace

// The slots are filled from the spec and build rows of whichever call gets there first and then
// reused, so all calls on one index must pass the same spec and the same build rows.
SqlResult<JoinKeyIndex::CandidateRows> build_join_key_index(
    const JoinKeyIndex& index, std::span<const Value> probe, const JoinKeySpec& spec,
    std::span<const Row> build, CancellationPoll& poll, ProbeCasts* casts) {
  JoinKeyIndex::CrossKindSlots& slots = *index.slots_;
  // A separate flag is needed because the published pointer may rightly stay null, which means
  // mixed build signatures and not a build still to be done.
  if (!slots.typed_built.load(std::memory_order_acquire)) {
    auto made = build_typed_index(probe, spec, build, poll);
    // An error leaves the slot unmarked, so after a cancelled build the next probe starts it
    // again.
    if (!made) return std::unexpected(std::move(made.error()));
    std::lock_guard<std::mutex> held(slots.lock);
    if (!slots.typed_built.load(std::memory_order_relaxed)) {
      slots.typed = std::move(*made);
      // The pointer is stored before the flag's release store. A thread that sees the flag set
      // through its acquire load therefore sees the pointer too, and can read it with a relaxed
      // load.
      slots.typed_published.store(slots.typed.get(), std::memory_order_relaxed);
      slots.typed_built.store(true, std::memory_order_release);
    }
  }
  const TypedKeyIndex* typed = slots.typed_published.load(std::memory_order_relaxed);
  if (typed != nullptr && has_signature(probe, spec, typed->signature, false)) {
    JoinKeyIndex::CandidateRows c;
    c.from_list = !typed->primary;
    std::span<std::optional<Value>> kept;
    if (casts != nullptr) {
      // The hash step writes only the entries it casts, so values kept from an earlier probe must
      // be cleared or they would pass for this one's.
      casts->fill(std::nullopt);
      kept = *casts;
      c.probe_cast = true;
    }
    if (auto hash = cast_key_hash(probe, spec, typed->casts, false, kept)) {
      if (typed->primary) {
        if (auto it = index.chains_.find(*hash); it != index.chains_.end()) {
          c.first = it->second.first;
        }
      } else if (auto it = typed->rows.find(*hash); it != typed->rows.end()) {
        c.listed = it->second;
      }
    }
    return c;
  }
  // No separate flag is needed here, since a successful column build always yields a slot; null
  // can only mean not built yet.
  const KeyColumnIndexes* columns = slots.columns_published.load(std::memory_order_acquire);
  if (columns == nullptr) {
    auto made = build_column_slot(spec, build, poll);
    if (!made) return std::unexpected(std::move(made.error()));
    std::lock_guard<std::mutex> held(slots.lock);
    if (!slots.columns) {
      slots.columns = std::move(*made);
      slots.columns_published.store(slots.columns.get(), std::memory_order_release);
    }
    // Read from the shared slot and not from the local result, because another thread may have
    // stored its own first.
    columns = slots.columns.get();
  }
  return probe_column_slot(*columns, probe, spec, poll);
}

}  // namespace keldorn::sql
