/*
 * Runs a prepared recall query against a region and turns its rows into candidates that own their
 * content. The query must yield at least eleven columns in the fixed order the decoder indexes.
 * Each row passes a cancel check, is decoded into the list's last element, and is then either
 * dropped for an unusable score or charged to the read budget. An early return destroys the list,
 * which wipes the candidates decoded so far.
 */
#include "keldorn-mem/engine/plaintext_vector_stage.h"

#include <cmath>

#include "keldorn-mem/engine/memory_try.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/engine/stored_values.h"
#include "keldorn-mem/read_limits/read_limits.h"

namespace keldorn::mem {

namespace {

constexpr std::size_t kRecallRowColumns = 11;

// A Real the f32 range cannot hold: the score of an atom recall leaves out.
bool outside_f32_range(const sql::Value& value) {
  // Other tags, null included, are not judged here and go on to `stored_f32`.
  if (value.tag() != sql::ValueTag::Real) return false;
  const double d = value.as_real();
  // The second test catches finite doubles too large for a float: 1e39 is above the f32 maximum of
  // about 3.4e38 and becomes infinity.
  return !std::isfinite(d) || !std::isfinite(static_cast<float>(d));
}

}  // namespace

// False means "leave this atom out", not an error; the candidate is then only partly filled and
// must be discarded.
MemoryResult<bool> decode_recall_row(const sql::Row& row, RecallCandidate& c) {
  if (row.size() < kRecallRowColumns) {
    return std::unexpected(MemoryError::text("unexpected recall row shape"));
  }
  MEM_TRY(id, expect_integer(row[0]));
  c.id = id;
  MEM_TRY(kind, expect_text(row[1]));
  c.kind = std::move(kind);
  // Tested before the payload and text are decoded, so a skipped row never has them copied into
  // the candidate.
  if (outside_f32_range(row[4])) return false;
  MEM_TRY(importance, stored_f32(row[4]));
  c.importance = importance;
  MEM_TRY(confidence, stored_f32(row[5]));
  c.confidence = confidence;
  MEM_TRY(created_at, stored_timestamp(row[6]));
  c.created_at = created_at;
  MEM_TRY(expires_at, stored_optional_timestamp(row[7]));
  c.expires_at = expires_at;
  // A null distance leaves the optional empty, which keeps "not computed" apart from a distance of
  // 0.
  if (!row[8].is_null()) {
    MEM_TRY(distance, stored_f32(row[8]));
    c.distance = distance;
  }
  MEM_TRY(keyword, stored_f32(row[9]));
  c.keyword = keyword;
  MEM_TRY(immutable, stored_flag(row[10]));
  c.immutable = immutable;
  MEM_TRY(payload, stored_payload_json(row[2]));
  c.payload = std::move(payload);
  MEM_TRY(text, stored_text(row[3]));
  c.text = std::move(text);
  return true;
}

MemoryResult<std::vector<RecallCandidate>> plaintext_candidates(MemoryEngine& engine,
                                                                std::string_view name,
                                                                const Region& region,
                                                                const SqlStatement& query,
                                                                CancelFlag flag) {
  MEM_TRY(stage, open_region_stage(engine, name, region, StageForm::Pinned));
  auto rows = stage.connection().query(query.text, query.parameters);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  std::vector<RecallCandidate> candidates;
  // Room for every row up front keeps `emplace_back` from reallocating and moving candidates
  // already decoded.
  candidates.reserve(rows->rows.size());
  for (const sql::Row& row : rows->rows) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    // Decoded in its place in the list, so the opened content is never moved or copied.
    RecallCandidate& candidate = candidates.emplace_back();
    MEM_TRY(kept, decode_recall_row(row, candidate));
    if (!kept) {
      // Removes the half-filled element, so the result can be shorter than the row set.
      candidates.pop_back();
      continue;
    }
    MEM_CHECK(charge_read_item(ReadBudgetKind::Engine, candidate.kind.size(), candidate.text.size(),
                               candidate.payload));
  }
  return candidates;
}

}  // namespace keldorn::mem
