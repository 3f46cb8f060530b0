#include "keldorn-sql/executor/ann_topk/exec_ann_topk.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/executor/ann_topk/ann_index_cache.h"
#include "keldorn-sql/executor/ann_topk/ann_tail_scan.h"
#include "keldorn-sql/executor/ann_topk/build_ann_from_table.h"
#include "keldorn-sql/executor/ann_topk/checked_rows.h"
#include "keldorn-sql/executor/ann_topk/exec_vector_topk.h"
#include "keldorn-sql/executor/ann_topk/projected_distance.h"
#include "keldorn-sql/executor/helpers/bind_input_columns.h"
#include "keldorn-sql/executor/helpers/parallel_gets.h"
#include "keldorn-sql/executor/helpers/parallel_jobs.h"
#include "keldorn-sql/executor/helpers/scan_layout_select.h"
#include "keldorn-sql/executor/helpers/select_projection.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-vector/ann_index.h"
#include "lorix-ann/filtered_search.h"

namespace keldorn::sql {

namespace {

constexpr std::size_t kHitsPerPoll = 256;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

SqlResult<QueryResult> exact_instead(const SelectStmt& select, const TableSchema& table,
                                     txn::ReadTxn& snapshot) {
  auto match = match_vector_order_by(select, table);
  if (!match) return std::unexpected(std::move(match.error()));
  if (!*match) {
    return std::unexpected(SqlError::plan("ANN plan without an exact match (internal error)"));
  }
  return exec_vector_topk(**match, TableReader(snapshot, snapshot.cancel()), table, select);
}

// The cached entry a query may use, or null for the slow path.
SqlResult<AnnEntryPtr> fast_path_entry(DatabaseExtensions& registry, std::string_view key,
                                       const TableSchema& table, const txn::ReadTxn& snapshot,
                                       const vector::AnnIdentity& expected) {
  LockedRegistry locked = registry.lock();
  if (locked.contains(ann_pending_key(table.name)) ||
      locked.contains(ann_failed_commit_key(table.name))) {
    return AnnEntryPtr{};
  }
  auto cached = cached_ann_entry(locked, key);
  if (!cached || !*cached) return cached;
  const AnnEntryPtr& x = *cached;
  if (snapshot.generation() < x->built_at) return AnnEntryPtr{};
  if (vector::same_ann_identity(x->identity, expected) &&
      ann_entry_admissible(locked, table.name, static_cast<std::int64_t>(x->index->max_row_id),
                           x->built_at)) {
    return x;
  }
  locked.remove(key);
  return AnnEntryPtr{};
}

class AnnTopKRun {
 public:
  // With `distance`, the rows are read as it reads them, their distance appended. With
  // `projection`, rows read in runs on the pool whose residual the runs check are
  // projected there too, while they are at hand, and so is every later row of the run.
  AnnTopKRun(const AnnTopKPlan& plan, txn::ReadTxn& snapshot, const TableSchema& table,
             const VectorRowReader& reader, const ProjectedDistance* distance,
             const AnnResidual& residual, const AnnEntryPtr& entry, const RowProjection* projection)
      : plan_(plan),
        from_(snapshot, snapshot.cancel()),
        table_(table),
        reader_(reader),
        distance_(distance),
        residual_(residual),
        entry_(*entry),
        projection_(projection),
        k_(std::max<std::uint64_t>(1, saturating_add(plan.limit, plan.offset))) {}

  // The first k index candidates that pass the residual in candidate order (distance,
  // then row id), ascending, among the hits of a search for k points; the search is
  // widened, doubling, only while fewer than k hits pass and it returned all it was
  // asked for. Rows are read and checked only as the walk in candidate order reaches
  // them, and each once across widenings.
  SqlResult<std::vector<AnnCandidate>> search() {
    std::vector<lorix_ann::FilterClause> clauses;
    for (const AnnFilterKeys& filter : plan_.filters) {
      const auto& dictionary = entry_.dictionaries[filter.attribute];
      lorix_ann::FilterClause clause{filter.attribute, {}};
      for (const auto& key : filter.keys) {
        auto found = dictionary.find(std::string(key.begin(), key.end()));
        if (found != dictionary.end()) clause.codes.push_back(found->second);
      }
      if (clause.codes.empty()) return std::vector<AnnCandidate>{};
      clauses.push_back(std::move(clause));
    }
    const auto filter = lorix_ann::normalize_filter(std::move(clauses));
    const vector::AnnIndex& index = *entry_.index;
    const std::uint64_t n = std::max<std::uint64_t>(1, index.point_count());
    std::uint64_t request = k_;
    // Checked once for the cost estimate and the scan. Where the scan costs less than
    // the walk, every point is asked for at once (a query the checks refuse is left to
    // the walk, which reports it).
    auto checked = lorix_ann::check_query(index.index, plan_.query_vector, filter);
    if (checked && lorix_ann::exact_scan_is_cheaper(index.index, *checked, k_)) request = n;
    // Asked for every point, the walk measures the matching points exactly and takes
    // the first of them in candidate order, as many as the rows need.
    bool measured = false;
    while (true) {
      if (buffer::is_cancelled(from_.cancel())) return std::unexpected(interrupted_error());
      if (!measured && request >= n) {
        if (!checked) {
          return std::unexpected(SqlError::invalid_value(
              fmt::format("ANN search failed: {}", checked.error().display())));
        }
        measured = true;
        request = k_;
      }
      if (measured) {
        const std::vector<vector::AnnHit> hits =
            vector::first_exact_ann_hits(index, *checked, request);
        if (buffer::is_cancelled(from_.cancel())) return std::unexpected(interrupted_error());
        auto passing = first_passing(hits);
        if (!passing) return std::unexpected(std::move(passing.error()));
        if (passing->size() < k_ && hits.size() < checked->matching()) {
          request = saturating_add(request, request);
          continue;
        }
        return candidates_of(hits, *passing);
      }
      const std::uint64_t asked = std::min(n, request);
      auto hits = vector::search_ann_index(index, plan_.query_vector, asked, filter);
      if (!hits) {
        return std::unexpected(
            SqlError::invalid_value(fmt::format("ANN search failed: {}", hits.error().display())));
      }
      if (buffer::is_cancelled(from_.cancel())) return std::unexpected(interrupted_error());
      std::stable_sort(hits->begin(), hits->end(), hit_before);
      const bool more_exist = asked < n && hits->size() == asked;
      auto passing = first_passing(*hits);
      if (!passing) return std::unexpected(std::move(passing.error()));
      if (passing->size() < k_ && more_exist) {
        request = saturating_add(asked, asked);
        continue;
      }
      return candidates_of(*hits, *passing);
    }
  }

  // The tail after the index's max_row_id; false when it gave up.
  SqlResult<bool> scan_tail(AnnTailScan& tail) {
    const auto max = static_cast<std::int64_t>(entry_.index->max_row_id);
    if (max < 0 || max == std::numeric_limits<std::int64_t>::max()) return true;
    ByteBuffer start;
    encode_key_int(key_tag::kInteger, max + 1, start);
    auto visit = [&](std::span<const std::uint8_t> key, std::span<const std::uint8_t> value) {
      return tail.visit(key, value);
    };
    if (auto walked = from_.scan_table_range(table_.name, start, visit); !walked) {
      return std::unexpected(std::move(walked.error()));
    }
    return !tail.gave_up();
  }

  // The rows among `ids` (in key order) that still exist and qualify, at most `needed`.
  SqlResult<std::vector<AnnCandidate>> unranked(const std::vector<std::uint64_t>& ids,
                                                std::uint64_t needed) {
    std::vector<AnnCandidate> out;
    for (std::uint64_t id : ids) {
      if (out.size() >= needed) break;
      auto row = fetch(id);
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row || !passes_ann_filters(plan_, table_, **row)) continue;
      auto keep = residual_.passes(**row);
      if (!keep) return std::unexpected(std::move(keep.error()));
      if (*keep) out.push_back(AnnCandidate{0, id, std::move(**row)});
    }
    return out;
  }

  std::uint64_t k() const { return k_; }
  // The row ids whose projection failed where they were read, with their errors.
  const std::unordered_map<std::uint64_t, SqlError>& projection_failures() const {
    return projection_failures_;
  }
  const vector::AnnCacheEntry& entry() const { return entry_; }

 private:
  static bool hit_before(const vector::AnnHit& a, const vector::AnnHit& b) {
    const auto ka = total_order_key(a.distance);
    const auto kb = total_order_key(b.distance);
    return ka != kb ? ka < kb : row_id_before(a.row_id, b.row_id);
  }

  std::vector<AnnCandidate> candidates_of(std::span<const vector::AnnHit> hits,
                                          std::span<const std::size_t> passing) {
    std::vector<AnnCandidate> candidates;
    candidates.reserve(passing.size());
    for (std::size_t at : passing) {
      const vector::AnnHit& hit = hits[at];
      candidates.push_back(
          AnnCandidate{hit.distance, hit.row_id, std::move(*checked_.at(hit.row_id)), projecting_});
    }
    return candidates;
  }

  // The positions of the first k hits (in their order) whose rows exist and pass the
  // residual. Rows not checked before are read in batches of what is still missing.
  SqlResult<std::vector<std::size_t>> first_passing(std::span<const vector::AnnHit> hits) {
    std::vector<std::size_t> passing;
    std::size_t at = 0;
    while (at < hits.size() && passing.size() < k_) {
      const std::size_t end =
          std::min(hits.size(), at + static_cast<std::size_t>(k_ - passing.size()));
      std::vector<vector::AnnHit> unchecked;
      for (std::size_t i = at; i < end; ++i) {
        if (!checked_.contains(hits[i].row_id)) unchecked.push_back(hits[i]);
      }
      if (!unchecked.empty()) {
        checked_.reserve(checked_.size() + unchecked.size());
        auto fetched = fetch_hits(unchecked);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        for (auto& [hit, error] : fetched->projection_failures) {
          projection_failures_.emplace(unchecked[hit].row_id, std::move(error));
        }
        for (std::size_t i = 0; i < unchecked.size(); ++i) {
          if (i % kHitsPerPoll == 0 && buffer::is_cancelled(from_.cancel())) {
            return std::unexpected(interrupted_error());
          }
          std::optional<Row>& row = fetched->rows[i];
          if (fetched->checked) {
            if (fetched->failed && fetched->failed->first == i) {
              return std::unexpected(std::move(fetched->failed->second));
            }
          } else if (row) {
            auto keep = residual_.passes(*row);
            if (!keep) return std::unexpected(std::move(keep.error()));
            if (!*keep) {
              row.reset();
            } else if (projecting_) {
              if (!context_) context_ = projection_->context(from_.cancel());
              if (auto projected = projection_->project(*row, spare_, *context_); !projected) {
                projection_failures_.emplace(unchecked[i].row_id, std::move(projected.error()));
              }
            }
          }
          checked_.add(unchecked[i].row_id, std::move(row));
        }
      }
      for (; at < end; ++at) {
        if (checked_.at(hits[at].row_id)) passing.push_back(at);
      }
    }
    return passing;
  }

  // The rows of a batch of hits, in hit order. When `checked`, the rows were checked
  // against the residual as they were read: a failing row is none, and `failed` holds
  // the first hit in hit order whose check ended in an error.
  // When the run projects, the checked rows are projected, and `projection_failures`
  // holds the hits whose projection failed, with their errors.
  struct FetchedRows {
    std::vector<std::optional<Row>> rows;
    bool checked = false;
    std::optional<std::pair<std::size_t, SqlError>> failed;
    std::vector<std::pair<std::size_t, SqlError>> projection_failures;
  };

  // The rows of the hits, in hit order: none for a zero vector's row or a row that no
  // longer exists. They are read in key order, so the gets share their descent instead
  // of each walking down from the root; many are read in contiguous runs of keys on
  // the pool's threads, each run decoding and checking its own rows.
  SqlResult<FetchedRows> fetch_hits(std::span<const vector::AnnHit> hits) {
    // Row ids carry the signed integer keys; each is sorted beside its hit, so the sort
    // compares what it moves instead of looking both hits up.
    std::vector<std::pair<std::int64_t, std::size_t>> by_key;
    by_key.reserve(hits.size());
    const bool zero_rows = !entry_.zero_rows.empty();
    for (std::size_t i = 0; i < hits.size(); ++i) {
      if (!zero_rows || !entry_.zero_rows.contains(hits[i].row_id)) {
        by_key.emplace_back(static_cast<std::int64_t>(hits[i].row_id), i);
      }
    }
    std::sort(by_key.begin(), by_key.end());
    std::vector<std::size_t> order(by_key.size());
    for (std::size_t j = 0; j < by_key.size(); ++j) order[j] = by_key[j].second;
    // Every key in one buffer of the widest key's room each, rather than a buffer a key.
    std::vector<std::uint8_t> keys(order.size() * kMaxIntegerKeyBytes);
    std::vector<std::span<const std::uint8_t>> views;
    views.reserve(order.size());
    for (std::size_t j = 0; j < order.size(); ++j) {
      std::uint8_t* at = keys.data() + j * kMaxIntegerKeyBytes;
      const std::size_t size = encode_key_int_to(key_tag::kInteger, by_key[j].first, at);
      views.emplace_back(at, size);
    }
    FetchedRows out;
    out.rows.resize(hits.size());
    const std::size_t jobs = rows_decode_off_thread(table_) && gets_spread_over_jobs(from_)
                                 ? parallel_get_jobs(views.size(), pool_threads())
                                 : 1;
    if (jobs < 2) {
      auto visit = [&](std::size_t j,
                       std::optional<std::span<const std::uint8_t>> value) -> SqlResult<bool> {
        if (!value) return true;
        auto row = decode(views[j], *value);
        if (!row) return std::unexpected(std::move(row.error()));
        out.rows[order[j]] = std::move(*row);
        return true;
      };
      if (auto read = from_.read_many(table_.name, views, visit); !read) {
        return std::unexpected(std::move(read.error()));
      }
      return out;
    }
    out.checked = !residual_.evaluates();
    // The first rows read decide whether the run projects; a row read later is
    // projected as it is read, wherever that is.
    if (checked_.size() == 0) projecting_ = out.checked && projection_ != nullptr;
    const bool project = out.checked && projecting_;
    std::vector<std::optional<std::pair<std::size_t, SqlError>>> failed(jobs);
    std::vector<std::vector<std::pair<std::size_t, SqlError>>> projection_failed(jobs);
    std::vector<Row> spares(project ? jobs : 0);
    std::vector<EvalContext> contexts;
    if (project) contexts.assign(jobs, projection_->context(from_.cancel()));
    auto visit = [&](std::size_t job, std::size_t j,
                     std::optional<std::span<const std::uint8_t>> value) -> SqlResult<void> {
      if (!value) return {};
      auto row = decode(views[j], *value);
      if (!row) return std::unexpected(std::move(row.error()));
      if (out.checked) {
        auto keep = residual_.passes(*row);
        if (!keep) {
          // Errors of the residual come in hit order, after every read has succeeded.
          if (!failed[job] || order[j] < failed[job]->first) {
            failed[job].emplace(order[j], std::move(keep.error()));
          }
          return {};
        }
        if (!*keep) return {};
        if (project) {
          if (auto projected = projection_->project(*row, spares[job], contexts[job]); !projected) {
            projection_failed[job].emplace_back(order[j], std::move(projected.error()));
          }
        }
      }
      out.rows[order[j]] = std::move(*row);
      return {};
    };
    if (auto read = read_many_in_parallel(from_, table_.name, views, jobs, visit); !read) {
      return std::unexpected(std::move(read.error()));
    }
    for (auto& job_failed : failed) {
      if (job_failed && (!out.failed || job_failed->first < out.failed->first)) {
        out.failed = std::move(job_failed);
      }
    }
    for (auto& job_failed : projection_failed) {
      for (auto& failure : job_failed) out.projection_failures.push_back(std::move(failure));
    }
    return out;
  }

  SqlResult<Row> decode(std::span<const std::uint8_t> key,
                        std::span<const std::uint8_t> value) const {
    return distance_ != nullptr ? distance_->decode(reader_, key, value)
                                : reader_.decode(key, value);
  }

  SqlResult<std::optional<Row>> fetch(std::uint64_t row_id) {
    key_.clear();
    encode_key_int(key_tag::kInteger, static_cast<std::int64_t>(row_id), key_);
    auto bytes = from_.get(table_.name, key_);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return std::optional<Row>{};
    auto row = decode(key_, **bytes);
    if (!row) return std::unexpected(std::move(row.error()));
    return std::optional<Row>(std::move(*row));
  }

  const AnnTopKPlan& plan_;
  TableReader from_;
  const TableSchema& table_;
  const VectorRowReader& reader_;
  const ProjectedDistance* distance_;
  const AnnResidual& residual_;
  const vector::AnnCacheEntry& entry_;
  const RowProjection* projection_;
  // Whether the rows the run keeps are projected, and the row ids whose projection
  // failed, with their errors.
  bool projecting_ = false;
  std::unordered_map<std::uint64_t, SqlError> projection_failures_;
  Row spare_;
  std::optional<EvalContext> context_;
  std::uint64_t k_;
  ByteBuffer key_;
  // The rows read so far by row id: the values of a row that passes the residual, none
  // for a row that is missing, has a zero vector or fails it.
  CheckedRows checked_;
};

bool zero_query(const AnnTopKPlan& plan) {
  return plan.metric == 2 && std::all_of(plan.query_vector.begin(), plan.query_vector.end(),
                                         [](float v) { return v == 0.0f; });
}

void append(std::vector<AnnCandidate>& to, std::vector<AnnCandidate>& from) {
  // The index's thousands of candidates mostly go to an empty list: it takes them whole.
  if (to.empty()) {
    to.swap(from);
    from.clear();
    return;
  }
  for (AnnCandidate& c : from) to.push_back(std::move(c));
  from.clear();
}

std::vector<AnnCandidate> by_row_id(std::vector<AnnCandidate> rows) {
  std::sort(rows.begin(), rows.end(), [](const AnnCandidate& a, const AnnCandidate& b) {
    return row_id_before(a.row_id, b.row_id);
  });
  return rows;
}

// The window's rows when some were projected as they were read: the others are projected
// here, and the first row of the window whose projection failed gives the error, as
// projecting the window in order gives it.
SqlResult<QueryResult> projected_answer(const RowProjection& projection, const AnnTopKPlan& plan,
                                        std::vector<AnnCandidate>& ordered,
                                        const std::unordered_map<std::uint64_t, SqlError>& failures,
                                        const buffer::CancelFlag* cancel) {
  const std::size_t begin = std::min<std::uint64_t>(plan.offset, ordered.size());
  const std::size_t end = begin + std::min<std::uint64_t>(plan.limit, ordered.size() - begin);
  std::vector<Row> rows;
  rows.reserve(end - begin);
  CancellationPoll poll(cancel);
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  Row spare;
  EvalContext context = projection.context(cancel);
  for (std::size_t i = begin; i < end; ++i) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    AnnCandidate& c = ordered[i];
    if (c.projected && !failures.empty()) {
      if (auto failed = failures.find(c.row_id); failed != failures.end()) {
        return std::unexpected(failed->second);
      }
    }
    if (!c.projected) {
      if (auto projected = projection.project(c.values, spare, context); !projected) {
        return std::unexpected(std::move(projected.error()));
      }
    }
    rows.push_back(std::move(c.values));
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return QueryResult{projection.names(), std::move(rows)};
}

}  // namespace

SqlResult<QueryResult> exec_ann_topk(const AnnTopKPlan& plan, txn::ReadTxn& snapshot,
                                     DatabaseExtensions* registry, const SelectStmt& select,
                                     const TableSchema& table) {
  // A zero query has no cosine distance to any row: every row ties, in key order.
  if (zero_query(plan)) return exact_instead(select, table, snapshot);
  const buffer::CancelFlag* cancel = snapshot.cancel();
  const std::string key = vector::ann_cache_key(table.name, plan.vector_column, plan.metric);
  const vector::AnnIndexDescriptor descriptor{plan.vector_column, plan.filter_columns, plan.dim,
                                              plan.metric};
  const vector::AnnIdentity expected =
      vector::ann_identity(descriptor, filter_collations(table, descriptor));
  const ColumnMap columns = build_column_map(table.columns);
  const AnnResidual residual(plan, columns, cancel);
  auto distance = ProjectedDistance::plan(plan, select, table, cancel);
  if (!distance) return std::unexpected(std::move(distance.error()));
  const ProjectedDistance* projected = *distance ? &**distance : nullptr;
  // The projection's expressions read their columns by slot, bound once here.
  std::vector<ColumnSchema> appended_layout;
  std::vector<SelectItem> items;
  if (projected != nullptr) {
    appended_layout = projected->row_layout();
    items = bind_select_item_columns(projected->select_items(select.columns), columns);
  } else {
    items = bind_select_item_columns(select.columns, columns);
  }
  const std::span<const ColumnSchema> output_layout =
      projected != nullptr ? std::span<const ColumnSchema>(appended_layout)
                           : std::span<const ColumnSchema>(table.columns);
  const std::optional<RowProjection> projection = RowProjection::off_thread(output_layout, items);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (attempt == 2 && registry != nullptr) registry->lock().remove(key);
    AnnEntryPtr entry;
    if (registry != nullptr && !snapshot.overlay()) {
      auto cached = fast_path_entry(*registry, key, table, snapshot, expected);
      if (!cached) return std::unexpected(std::move(cached.error()));
      entry = std::move(*cached);
    }
    if (!entry) {
      auto loaded = load_ann_segment(snapshot, registry, key, table, descriptor);
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      if (!*loaded) return exact_instead(select, table, snapshot);
      entry = std::move(*loaded);
    }
    if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    auto layout = select_scan_layout(table, select, cancel);
    if (!layout) return std::unexpected(std::move(layout.error()));
    const VectorRowReader reader(table, *layout, cancel);
    AnnTopKRun run(plan, snapshot, table, reader, projected, residual, entry,
                   projection ? &*projection : nullptr);
    auto ranked = run.search();
    if (!ranked) return std::unexpected(std::move(ranked.error()));
    AnnTailScan tail(plan, table, residual, reader, cancel, attempt == 1,
                     std::max<std::uint64_t>(1, entry->index->point_count()));
    auto complete = run.scan_tail(tail);
    if (!complete) return std::unexpected(std::move(complete.error()));
    if (!*complete) continue;
    if (projected != nullptr) {
      for (auto* rows : {&tail.ranked(), &tail.null_rows(), &tail.zero_rows()}) {
        for (AnnCandidate& c : *rows) {
          if (auto s = projected->complete(c.values); !s) return std::unexpected(s.error());
        }
      }
    }
    if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    append(*ranked, tail.ranked());
    if (auto sorted = sort_candidates(*ranked, cancel); !sorted) {
      return std::unexpected(std::move(sorted.error()));
    }
    // Rows without a distance: NULL vectors where the NULL ordering puts them, zero
    // cosine vectors after every distance; the index's own before the tail's.
    const std::uint64_t k = run.k();
    std::vector<AnnCandidate> ordered;
    if (plan.nulls_first) {
      auto nulls = run.unranked(entry->null_rows, k);
      if (!nulls) return std::unexpected(std::move(nulls.error()));
      append(ordered, *nulls);
      append(ordered, tail.null_rows());
      append(ordered, *ranked);
    } else {
      append(ordered, *ranked);
    }
    if (ordered.size() < k) {
      std::vector<std::uint64_t> ids(entry->zero_rows.begin(), entry->zero_rows.end());
      if (!plan.nulls_first)
        ids.insert(ids.end(), entry->null_rows.begin(), entry->null_rows.end());
      std::sort(ids.begin(), ids.end(), row_id_before);
      auto rest = run.unranked(ids, k - ordered.size());
      if (!rest) return std::unexpected(std::move(rest.error()));
      std::vector<AnnCandidate> late = std::move(*rest);
      std::vector<AnnCandidate> tail_late = std::move(tail.zero_rows());
      if (!plan.nulls_first) append(tail_late, tail.null_rows());
      append(late, tail_late);
      late = by_row_id(std::move(late));
      append(ordered, late);
    }
    const bool any_projected = std::any_of(ordered.begin(), ordered.end(),
                                           [](const AnnCandidate& c) { return c.projected; });
    if (any_projected)
      return projected_answer(*projection, plan, ordered, run.projection_failures(), cancel);
    std::vector<Row> rows;
    CancellationPoll poll(cancel);
    for (AnnCandidate& c : ordered) {
      if (rows.size() % 256 == 0) {
        if (auto s = poll.check(); !s) return std::unexpected(s.error());
      }
      rows.push_back(std::move(c.values));
    }
    if (plan.offset >= rows.size()) {
      rows.clear();
    } else {
      rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(plan.offset));
    }
    if (rows.size() > plan.limit) rows.resize(plan.limit);
    return project_select_rows_on_pool(output_layout, items, std::move(rows), cancel);
  }
  return std::unexpected(SqlError::plan("ANN tail scan gave up twice (internal error)"));
}

}  // namespace keldorn::sql
