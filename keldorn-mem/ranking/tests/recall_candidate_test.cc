/*
 * Follows a recall candidate's text and fields through its changes of owner: built from a hit,
 * move-assigned to another candidate, and turned into a protected hit. Both tests compare the
 * receiver through one shared helper, then look at the source to see that its text is gone.
 */
#include "keldorn-mem/ranking/recall_candidate.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace keldorn::mem {
namespace {

// Without a shared buffer the candidate keeps a text of its own. The numbers set here must agree
// with those fixed in expect_candidate.
RecallCandidate candidate(std::int64_t id, std::string_view text,
                          const std::shared_ptr<CandidateTexts>& texts = nullptr) {
  RecallCandidate c;
  c.id = id;
  c.kind = "note";
  c.copy_text(texts, text);
  c.payload = sql::JsonTree::object();
  c.distance = 0.25f;
  c.keyword = 1.5f;
  c.importance = 0.5f;
  c.confidence = 0.75f;
  c.created_at = 100;
  c.expires_at = 200;
  c.immutable = true;
  return c;
}

// The strings are views, so what they point to must outlive the comparison; the tests pass
// literals.
struct Expected {
  std::int64_t id;
  std::string_view kind;
  std::string_view text;
  float distance;
  float keyword;
};

// Every candidate of these tests carries the same five atom numbers.
void expect_candidate(const RecallCandidate& c, const Expected& expected) {
  EXPECT_EQ(c.id, expected.id);
  EXPECT_EQ(c.kind, expected.kind);
  EXPECT_EQ(c.text_view(), expected.text);
  // Checks just that the payload is still an object, not what it contains.
  EXPECT_TRUE(c.payload.is_object());
  EXPECT_EQ(c.distance, expected.distance);
  EXPECT_EQ(c.keyword, expected.keyword);
  EXPECT_EQ(c.importance, 0.5f);
  EXPECT_EQ(c.confidence, 0.75f);
  EXPECT_EQ(c.created_at, 100);
  EXPECT_EQ(c.expires_at, 200);
  EXPECT_TRUE(c.immutable);
}

// An assignment takes every field and the text wherever it is held, and leaves the source
// holding nothing, so that no content is wiped twice or outlives its owner.
TEST(RecallCandidateTest, MoveAssignmentTakesTheWholeCandidate) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "text in a shared buffer" : "text of its own");
    const auto texts = shared ? std::make_shared<CandidateTexts>(64) : nullptr;
    // The target starts with its own text in both rounds, so the shared round also replaces one
    // kind of storage with the other.
    RecallCandidate target = candidate(1, "old text that goes");
    RecallCandidate source = candidate(2, "the new text", texts);
    target = std::move(source);
    expect_candidate(target, {2, "note", "the new text", 0.25f, 1.5f});
    // Reading the source after the move is intended: being empty is part of what the assignment
    // promises here.
    EXPECT_TRUE(source.text_view().empty());
    EXPECT_TRUE(source.kind.empty());
    // The moved text must also survive the next handover, out of the candidate and into the hit.
    ProtectedHit hit = target.into_hit(0.5f);
    EXPECT_EQ(hit.content().text, "the new text");
  }
}

TEST(RecallCandidateTest, FromHitMovesTheContentOutAndCopiesTheNumbers) {
  // Importance, confidence, both times and the immutable flag repeat the values expect_candidate
  // compares with.
  RecallHit hit{.id = 7,
                .kind = "fact",
                .text = "a text longer than any short-string buffer holds",
                .payload = sql::JsonTree::object(),
                .importance = 0.5f,
                .confidence = 0.75f,
                .relevance = std::nullopt,
                .distance = 0.125f,
                .graph_depth = std::nullopt,
                .created_at = 100,
                .expires_at = 200,
                .immutable = true};
  // The hit is passed without std::move, yet the call empties its text, so a caller must not read
  // the text from the hit afterwards.
  const RecallCandidate c = RecallCandidate::from_hit(hit);
  // The hit is given no keyword score, so the candidate's is expected to be 0.
  expect_candidate(c,
                   {7, "fact", "a text longer than any short-string buffer holds", 0.125f, 0.0f});
  EXPECT_TRUE(hit.text.empty());
}

}  // namespace
}  // namespace keldorn::mem
