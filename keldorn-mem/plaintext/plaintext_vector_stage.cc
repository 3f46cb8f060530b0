#include "keldorn-mem/plaintext/plaintext_vector_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atoms_table_identity.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/engine/supersede_edges.h"
#include "keldorn-mem/keys/id_chunks.h"
#include "keldorn-mem/ranking/candidate_pool.h"
#include "keldorn-mem/ranking/keyword_stage.h"
#include "keldorn-mem/ranking/text_words.h"
#include "keldorn-mem/read_limits/passing_read_scope.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/records/chunked_work.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

namespace {

constexpr std::size_t kRecallRowColumns = 11;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Rows are decoded in chunks of this many, each on a thread of the pool when there are
// enough of them to be worth the hand-over.
constexpr std::size_t kRowsPerChunk = 256;

// The first row of a chunk that failed to decode, and why; the chunk decodes no row after it.
struct ChunkFailure {
  std::size_t row = 0;
  std::optional<MemoryError> error;
};

// A Real the f32 range cannot hold: the score of an atom recall leaves out.
bool outside_f32_range(const sql::Value& value) {
  if (value.tag() != sql::ValueTag::Real) return false;
  const double d = value.as_real();
  return !std::isfinite(d) || !std::isfinite(static_cast<float>(d));
}

// The readers below answer as the stored-value readers they stand for: the types the
// candidate query's columns hold are read in place, and any other value goes to the
// stored-value reader, which converts or refuses it.
MemoryResult<float> read_f32(const sql::Value& value) {
  if (value.tag() == sql::ValueTag::Real) {
    const double d = value.as_real();
    const float f = static_cast<float>(d);
    if (std::isfinite(d) && std::isfinite(f)) return f;
  }
  return stored_f32(value);
}

MemoryResult<std::int64_t> read_timestamp(const sql::Value& value) {
  if (value.tag() == sql::ValueTag::Timestamp) return value.as_timestamp();
  return stored_timestamp(value);
}

MemoryResult<std::optional<std::int64_t>> read_optional_timestamp(const sql::Value& value) {
  if (value.is_null()) return std::optional<std::int64_t>();
  if (value.tag() == sql::ValueTag::Timestamp) {
    return std::optional<std::int64_t>(value.as_timestamp());
  }
  return stored_optional_timestamp(value);
}

MemoryResult<bool> read_flag(const sql::Value& value) {
  if (value.tag() == sql::ValueTag::Integer &&
      (value.as_integer() == 0 || value.as_integer() == 1)) {
    return value.as_integer() == 1;
  }
  return stored_flag(value);
}

// The rows a window needs to keep `pool` of them when it keeps `share` of its rows, an
// eighth more, between `least` and `most`.
std::uint64_t window_for(std::uint64_t pool, double share, std::uint64_t least,
                         std::uint64_t most) {
  const long double wanted = static_cast<long double>(pool) / share * 1.125L;
  if (wanted >= static_cast<long double>(most)) return most;
  return std::max(least, static_cast<std::uint64_t>(std::ceil(wanted)));
}

// The rows of a window that no live atom of the region supersedes. The edges into the
// rows are looked up in the region's kept supersedes edges, read again only when
// memory_edges has changed; a source among the rows is a live atom of the region (the
// query's region and expiry conditions passed it at the same now), and the others are
// read by key (their id and expiry), once while the atoms table is unchanged. So a
// window reads in proportion to its rows, not to the atoms tables. A row's own liveness
// is the query's.
class SupersedeJudge {
 public:
  SupersedeJudge(MemoryEngine& engine, sql::Connection& connection, const Region& region,
                 std::int64_t now, CancelFlag flag)
      : engine_(engine), connection_(connection), region_(region), now_(now), flag_(flag) {}

  // The first window: the pool, or as many rows as the share the region's last recall
  // kept says the pool needs, an eighth more, and at most eight times the pool.
  MemoryResult<std::uint64_t> first_window(std::uint64_t pool) {
    TRY(load_edges());
    const double share = region_.supersede_edges->kept_share.load();
    if (edges_->by_target.empty() || !(share > 0.0) || share >= 1.0) return pool;
    return window_for(pool, share, pool, pool > kMax / 8 ? kMax : pool * 8);
  }

  // Keeps the share of its rows the widest window kept, for the next recall.
  void remember_share(std::size_t rows, std::size_t kept) {
    if (rows == 0 || !edges_ || edges_->by_target.empty()) return;
    region_.supersede_edges->kept_share.store(static_cast<double>(kept) /
                                              static_cast<double>(rows));
  }

  // The positions of the kept rows, ascending.
  MemoryResult<std::vector<std::size_t>> unsuperseded(const std::vector<sql::Row>& rows) {
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    for (const sql::Row& row : rows) {
      // A row without an integer id fails its decoding, which reports it.
      if (!row.empty() && row[0].tag() == sql::ValueTag::Integer)
        ids.push_back(row[0].as_integer());
    }
    std::vector<std::size_t> kept(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) kept[i] = i;
    TRY(load_edges());
    const std::vector<SupersedeEdge> into = edges_->into_any(ids);
    if (into.empty()) return kept;
    const std::vector<std::int64_t> sources = unjudged_sources(into, judged_);
    if (!sources.empty()) {
      const std::unordered_set<std::int64_t> window(ids.begin(), ids.end());
      std::vector<std::int64_t> unknown;
      for (std::int64_t source : sources) {
        if (window.contains(source)) {
          judged_.emplace(source, true);
        } else {
          unknown.push_back(source);
        }
      }
      TRY(judge_read(unknown));
    }
    const std::unordered_set<std::int64_t> superseded = superseded_targets(into, judged_);
    if (cancel_requested(flag_)) return std::unexpected(interrupted_error());
    if (superseded.empty()) return kept;
    std::erase_if(kept, [&](std::size_t i) {
      const sql::Row& row = rows[i];
      return !row.empty() && row[0].tag() == sql::ValueTag::Integer &&
             superseded.contains(row[0].as_integer());
    });
    return kept;
  }

 private:
  // Judges sources neither among the rows nor judged yet: from the lifetimes recalls
  // read while the atoms table is unchanged, else read by key (their id and expiry), the
  // lifetimes read kept for the recalls after.
  MemoryResult<void> judge_read(std::span<const std::int64_t> sources) {
    if (sources.empty()) return {};
    ASSIGN_OR_RETURN(auto stamp, require_atoms_table(engine_.database(), region_.atoms_table));
    std::shared_ptr<const SourceLifetimes> kept = region_.supersede_edges->sources.load();
    if (kept && !(kept->atoms_table == stamp)) kept.reset();
    std::vector<std::int64_t> unread;
    for (std::int64_t source : sources) {
      if (kept) {
        if (auto found = kept->live_until.find(source); found != kept->live_until.end()) {
          judged_.emplace(source, now_ < found->second);
          continue;
        }
      }
      unread.push_back(source);
    }
    if (unread.empty()) return {};
    auto lifetimes = std::make_shared<SourceLifetimes>();
    lifetimes->atoms_table = stamp;
    if (kept) lifetimes->live_until = kept->live_until;
    for (std::int64_t source : unread) {
      lifetimes->live_until[source] = std::numeric_limits<std::int64_t>::min();
    }
    {
      PassingReadScope passing;
      TRY(for_each_id_chunk(
          unread, flag_, [&](std::span<const std::int64_t> chunk) -> MemoryResult<void> {
            ASSIGN_OR_RETURN(auto rows,
                             select_region_ids(connection_, "id, expires_at", region_.atoms_table,
                                               region_.region_id, chunk));
            for (const sql::Row& row : rows.rows) {
              ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
              ASSIGN_OR_RETURN(auto expires_at, stored_optional_timestamp(row[1]));
              lifetimes->live_until[id] =
                  expires_at ? *expires_at : std::numeric_limits<std::int64_t>::max();
            }
            return {};
          }));
    }
    for (std::int64_t source : unread) {
      judged_.emplace(source, now_ < lifetimes->live_until[source]);
    }
    region_.supersede_edges->sources.store(std::move(lifetimes));
    return {};
  }

  MemoryResult<void> load_edges() {
    if (edges_) return {};
    PassingReadScope passing;
    ASSIGN_OR_RETURN(
        edges_, kept_supersede_edges(engine_.database(), connection_, *region_.supersede_edges));
    return {};
  }

  MemoryEngine& engine_;
  sql::Connection& connection_;
  const Region& region_;
  std::int64_t now_;
  CancelFlag flag_;
  std::shared_ptr<const SupersedeEdges> edges_;
  JudgedSources judged_;
};

// The rows of the candidate query, superseded ones left out unless asked for: windows of
// the nearest rows, each wider one sized by the share of rows the one before kept, until
// the rows kept fill the pool or the region has no more; the first `pool` kept rows, in
// the query's order. Every window is a prefix of the same order, so the rows kept are
// those the query with the filter inside gives, whatever the windows' sizes; the first
// is the pool, or sized by what the region's last recall kept. A window is read in a
// passing scope and dropped before a wider one is read, so the request's budget holds
// only the candidates decoded from the rows returned.
MemoryResult<std::vector<sql::Row>> candidate_rows(MemoryEngine& engine,
                                                   sql::Connection& connection,
                                                   const Region& region, CandidateQueryInput input,
                                                   CancelFlag flag) {
  const std::uint64_t pool = candidate_pool(input.k);
  std::optional<SupersedeJudge> judge;
  if (!input.include_superseded) judge.emplace(engine, connection, region, input.now, flag);
  std::uint64_t size = pool;
  if (judge) {
    ASSIGN_OR_RETURN(size, judge->first_window(pool));
  }
  while (true) {
    input.limit = size;
    const SqlStatement query = plaintext_candidate_query(input);
    std::vector<sql::Row> rows;
    {
      PassingReadScope passing;
      auto read = connection.query(query.text, query.parameters);
      if (!read) return std::unexpected(from_sql_error(std::move(read.error())));
      rows = std::move(read->rows);
    }
    if (!judge) return rows;
    const bool exhausted = rows.size() < size;
    ASSIGN_OR_RETURN(auto kept, judge->unsuperseded(rows));
    if (kept.size() < pool && !exhausted && size != kMax) {
      // As many rows as the share kept says the pool needs, at most eight times as many.
      const double share =
          static_cast<double>(std::max<std::size_t>(kept.size(), 1)) / static_cast<double>(size);
      size = window_for(pool, share, size + 1, size > kMax / 8 ? kMax : size * 8);
      continue;
    }
    if (!exhausted) judge->remember_share(rows.size(), kept.size());
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(pool, kept.size()));
    if (count == rows.size()) return rows;
    for (std::size_t i = 0; i < count; ++i) {
      if (kept[i] != i) rows[i] = std::move(rows[kept[i]]);
    }
    rows.resize(count);
    return rows;
  }
}

}  // namespace

MemoryResult<bool> decode_recall_row(const sql::Row& row, RecallCandidate& c,
                                     const std::shared_ptr<CandidateTexts>& texts) {
  if (row.size() < kRecallRowColumns) {
    return std::unexpected(MemoryError::text("unexpected recall row shape"));
  }
  if (row[0].tag() == sql::ValueTag::Integer) {
    c.id = row[0].as_integer();
  } else {
    ASSIGN_OR_RETURN(c.id, expect_integer(row[0]));
  }
  if (row[1].tag() == sql::ValueTag::Text) {
    c.kind.assign(row[1].as_text());
  } else {
    ASSIGN_OR_RETURN(c.kind, expect_text(row[1]));
  }
  if (outside_f32_range(row[4])) return false;
  ASSIGN_OR_RETURN(c.importance, read_f32(row[4]));
  ASSIGN_OR_RETURN(c.confidence, read_f32(row[5]));
  ASSIGN_OR_RETURN(c.created_at, read_timestamp(row[6]));
  ASSIGN_OR_RETURN(c.expires_at, read_optional_timestamp(row[7]));
  if (!row[8].is_null()) {
    ASSIGN_OR_RETURN(c.distance, read_f32(row[8]));
  }
  ASSIGN_OR_RETURN(c.keyword, read_f32(row[9]));
  ASSIGN_OR_RETURN(c.immutable, read_flag(row[10]));
  // The payload of most atoms, as the engine's JSON reader reads it.
  if (row[2].tag() == sql::ValueTag::Text && row[2].as_text() == "{}") {
    c.payload = sql::JsonTree::object();
  } else {
    ASSIGN_OR_RETURN(c.payload, stored_payload_json(row[2]));
  }
  if (row[3].tag() == sql::ValueTag::Text) {
    c.copy_text(texts, row[3].as_text());
  } else {
    ASSIGN_OR_RETURN(c.text, stored_text(row[3]));
  }
  return true;
}

MemoryResult<std::vector<RecallCandidate>> plaintext_candidates(
    MemoryEngine& engine, std::string_view name, const Region& region,
    const CandidateQueryInput& input, const KeywordTerms& terms, CancelFlag flag) {
  ASSIGN_OR_RETURN(auto stage, open_region_stage(engine, name, region, StageForm::Pinned));
  ASSIGN_OR_RETURN(auto result, candidate_rows(engine, stage.connection(), region, input, flag));
  // Each row is decoded into its own slot, so the chunks write apart; the kept candidates
  // close up in row order below.
  std::vector<RecallCandidate> candidates(result.size());
  std::vector<std::uint8_t> kept(result.size(), 0);
  const std::size_t chunks = chunk_count(result.size(), kRowsPerChunk);
  std::vector<ChunkFailure> failures(chunks);
  // A row's words are counted as soon as it is decoded, while its text is in the cache.
  std::optional<KeywordCounts> counts;
  if (!terms.empty()) counts.emplace(terms, result.size(), kRowsPerChunk);
  const auto decode_chunk = [&](std::size_t c) {
    const std::size_t begin = c * kRowsPerChunk;
    const std::size_t end = std::min(result.size(), (c + 1) * kRowsPerChunk);
    // The chunk's texts go into one buffer rather than a string each.
    std::size_t text_bytes = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const sql::Row& row = result[i];
      if (row.size() > 3 && row[3].tag() == sql::ValueTag::Text) {
        text_bytes += row[3].as_text().size();
      }
    }
    const auto texts = std::make_shared<CandidateTexts>(text_bytes);
    TextWords words;
    for (std::size_t i = begin; i < end; ++i) {
      auto decoded = cancel_requested(flag)
                         ? MemoryResult<bool>(std::unexpected(interrupted_error()))
                         : decode_recall_row(result[i], candidates[i], texts);
      // The candidate holds copies of all it read, so the row is freed here, among the
      // chunk's threads, rather than with thousands of others on the calling thread.
      sql::Row().swap(result[i]);
      if (!decoded) {
        failures[c] = ChunkFailure{i, std::move(decoded.error())};
        return;
      }
      kept[i] = *decoded ? 1 : 0;
      if (*decoded && counts && !counts->count(i, candidates[i].text_view(), words, flag)) {
        failures[c] = ChunkFailure{i, interrupted_error()};
        return;
      }
    }
  };
  for_each_chunk(chunks, decode_chunk);
  // The failures and the charges are taken in row order, as one row after another would
  // meet them, and on this thread, whose budget the request charges. Without a budget
  // there is nothing to charge, and the candidates are not read here at all.
  const bool charged = current_read_budget(ReadBudgetKind::Engine) != nullptr;
  std::size_t kept_count = 0;
  for (std::size_t i = 0; i < result.size(); ++i) {
    ChunkFailure& failure = failures[i / kRowsPerChunk];
    if (failure.error && failure.row == i) return std::unexpected(std::move(*failure.error));
    if (kept[i] == 0) continue;
    if (charged) {
      const RecallCandidate& candidate = candidates[i];
      TRY(charge_read_item(ReadBudgetKind::Engine, candidate.kind.size(),
                           candidate.text_view().size(), candidate.payload));
    }
    if (kept_count != i) candidates[kept_count] = std::move(candidates[i]);
    ++kept_count;
  }
  candidates.resize(kept_count);
  std::vector<float> scores(kept_count, 0.0f);
  if (counts && !counts->score(scores, flag)) return std::unexpected(interrupted_error());
  for (std::size_t i = 0; i < kept_count; ++i) candidates[i].keyword = scores[i];
  return candidates;
}

}  // namespace keldorn::mem
