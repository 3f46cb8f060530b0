#include "keldorn-mem/plaintext/plaintext_vector_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/ranking/keyword_stage.h"
#include "keldorn-mem/ranking/text_words.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/records/chunked_work.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

namespace {

constexpr std::size_t kRecallRowColumns = 11;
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
    MemoryEngine& engine, std::string_view name, const Region& region, const SqlStatement& query,
    const KeywordTerms& terms, CancelFlag flag) {
  ASSIGN_OR_RETURN(auto stage, open_region_stage(engine, name, region, StageForm::Pinned));
  auto rows = stage.connection().query(query.text, query.parameters);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  std::vector<sql::Row>& result = rows->rows;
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
