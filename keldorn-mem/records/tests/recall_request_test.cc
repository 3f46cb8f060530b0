/*
 * Checks how a recall request is built and changed, and that a wrapper or a wiped value ends up
 * empty. A request starts from for_query() and then takes options or single setters on top:
 * options left unset keep the request's value, while a setter replaces it. The last two tests
 * cover the wrapper that hands a hit on and the helpers that wipe opened content.
 */
#include "keldorn-mem/records/recall_request.h"

#include <gtest/gtest.h>

#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-mem/records/wipe.h"

namespace keldorn::mem {
namespace {

TEST(RecallRequestTest, EngineAndToolDefaults) {
  auto request = RecallRequest::for_query("tea", 5);
  EXPECT_EQ(request.query, "tea");
  EXPECT_EQ(request.k, 5u);
  EXPECT_TRUE(request.kinds.empty());
  EXPECT_EQ(request.weights, (FusionWeights{0.45f, 0.2f, 0.2f, 0.15f}));
  EXPECT_FALSE(request.graph || request.payload_filter || request.now || request.query_embedding);
  EXPECT_FALSE(request.include_superseded);

  auto options = default_recall_options();
  EXPECT_EQ(options.kinds, (std::vector<std::string>{"evidence", "fact", "reflection"}));
  // The third weight is 0 here against 0.2 in a bare request, so these weights add up to 0.8 and
  // not to 1.
  EXPECT_EQ(options.weights, (FusionWeights{0.45f, 0.2f, 0.0f, 0.15f}));
  EXPECT_FALSE(options.graph || options.payload_filter || options.now);
}

TEST(RecallRequestTest, ApplyingOptionsKeepsWhatTheyLeaveOpen) {
  auto request = with_kinds(RecallRequest::for_query("q", 3), {"note"});
  request.now = 42;
  RecallOptions empty;
  empty.weights = FusionWeights{1, 0, 0, 0};
  // Only the weights were set, so "note" and 42 must come through from the request.
  auto applied = apply_recall_options(request, empty);
  EXPECT_EQ(applied.kinds, (std::vector<std::string>{"note"}));
  EXPECT_EQ(applied.now, 42);
  EXPECT_EQ(applied.weights, (FusionWeights{1, 0, 0, 0}));

  RecallOptions full = default_recall_options();
  full.graph = GraphScope{{EdgeKind::Causes}, 2, 100};
  full.now = 7;
  full.payload_filter = sql::JsonTree::object({{"a", sql::JsonTree::number("1")}});
  // Starts again from the request, not from the previous result: 7 replaces 42, and the three
  // default kinds replace "note" without being merged with it.
  applied = apply_recall_options(request, full);
  EXPECT_EQ(applied.kinds, full.kinds);
  EXPECT_EQ(applied.graph, full.graph);
  EXPECT_EQ(applied.now, 7);
  EXPECT_EQ(applied.payload_filter, full.payload_filter);
  EXPECT_EQ(applied.query, "q");
  EXPECT_EQ(applied.k, 3u);
}

TEST(RecallRequestTest, SettersReplaceEvenWithEmptyValues) {
  auto request = with_kinds(RecallRequest::for_query("q", 3), {"a", "b"});
  // An empty list is a value here and clears both kinds, where unset options would have left them.
  request = with_kinds(std::move(request), {});
  EXPECT_TRUE(request.kinds.empty());
  request = with_graph_scope(std::move(request), GraphScope{{}, 1, 100});
  request = with_graph_scope(std::move(request), GraphScope{{EdgeKind::SimilarTo}, 3, 100});
  EXPECT_EQ(request.graph->depth, 3u);
  request = with_payload_filter(std::move(request), sql::JsonTree::boolean(true));
  EXPECT_EQ(request.payload_filter, sql::JsonTree::boolean(true));
}

TEST(ProtectedHitTest, TakeEmptiesTheWrapper) {
  RecallHit hit;
  hit.id = 4;
  hit.kind = "fact";
  hit.text = "the kettle is blue";
  hit.payload = sql::JsonTree::object({{"k", sql::JsonTree::string("v")}});
  ProtectedHit wrapped(std::move(hit));
  ASSERT_TRUE(wrapped.holds_content());
  // Moving must empty the source too, so that the content has one holder at a time; take() below
  // then empties the last wrapper.
  ProtectedHit moved = std::move(wrapped);
  EXPECT_FALSE(wrapped.holds_content());
  RecallHit out = moved.take();
  EXPECT_FALSE(moved.holds_content());
  EXPECT_EQ(out.id, 4);
  EXPECT_EQ(out.text, "the kettle is blue");
  EXPECT_EQ(out.payload.find("k")->as_string(), "v");
}

TEST(WipeTest, JsonValuesBecomeNullAndTextsEmpty) {
  auto value =
      sql::JsonTree::array({sql::JsonTree::string("secret"),
                            sql::JsonTree::object({{"key", sql::JsonTree::number("12.5")}})});
  // The nested object goes with the rest: what remains is JSON null, not an empty array.
  wipe_json(value);
  EXPECT_TRUE(value.is_null());
  std::string text = "opened text";
  wipe_string(text);
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace keldorn::mem
