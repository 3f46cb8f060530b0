// The vector stage of a plaintext region: the candidate query runs on a pinned region
// stage of its own, in a passing read scope. Unless superseded atoms are asked for, the
// rows are judged against the region's kept supersedes edges (only the sources of the
// edges into them are read, once while the atoms table is unchanged) and the superseded
// ones left out; a window of rows that cannot then fill the candidate pool is dropped
// undecoded for a wider one, sized by the share of its rows it kept, until the pool is
// full or the region exhausted. Each row kept is decoded into a RecallCandidate (strict
// stored-value rules) and charged to the request's engine read budget. A candidate whose
// stored score, confidence or distance lies outside the finite f32 range is left out
// rather than failing the recall. Many rows are decoded in chunks on the process's task
// pool, the calling thread among them; the first failure in row order and the budget
// charges, in row order, are taken on the calling thread. Each row's text has its words
// counted for the query's terms right after the row is decoded, on the same thread, and
// the candidates' keyword scores are the BM25 scores over the candidates kept (0 without
// terms). The flag is read before every row and as the keyword stage reads it.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/plaintext/recall_candidate_query.h"
#include "keldorn-mem/ranking/keyword_stage.h"
#include "keldorn-mem/ranking/recall_candidate.h"
#include "keldorn-mem/records/region_entry.h"

namespace keldorn::mem {

MemoryResult<std::vector<RecallCandidate>> plaintext_candidates(
    MemoryEngine& engine, std::string_view name, const Region& region,
    const CandidateQueryInput& input, const KeywordTerms& terms, CancelFlag flag);

// One row of the candidate query decoded into `into`, which starts empty, its text copied
// into `texts` when it has room (else into the candidate's own string); false for a row
// left out (a stored number out of range). On false or a failure `into` holds whatever
// was decoded before, for the caller to release.
MemoryResult<bool> decode_recall_row(const sql::Row& row, RecallCandidate& into,
                                     const std::shared_ptr<CandidateTexts>& texts = nullptr);

}  // namespace keldorn::mem
