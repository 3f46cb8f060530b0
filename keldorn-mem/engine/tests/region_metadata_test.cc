/*
 * Feeds region metadata texts to the parser and checks which ones hold a re-embed mark, which hold
 * none and which are refused. The mark is all or nothing: once part of it is there, a missing or
 * invalid field is an error that names the region and the field.
 */
#include "keldorn-mem/engine/region_metadata.h"

#include <gtest/gtest.h>

namespace keldorn::mem {
namespace {

// The arguments are pasted in as raw JSON, so a string must bring its own quotes. That lets a case
// put a wrong type or an odd number form into one field.
std::string mark(std::string_view model, std::string_view dim, std::string_view metric,
                 std::string_view done, std::string_view phase) {
  return fmt::format(
      R"({{"reembed_to_model":{},"reembed_to_dim":{},"reembed_to_metric":{},"reembed_done_through":{},"reembed_phase":{}}})",
      model, dim, metric, done, phase);
}

TEST(RegionMetadataTest, MarksAndTheirRefusals) {
  struct Case {
    std::string name;
    std::optional<std::string> text;
    std::string error;  // empty: parses
    bool has_mark = false;
  };
  const std::string good = mark(R"("m2")", "384", R"("l2")", "17", R"("repair")");
  // Each bad mark spoils one field, except "phase only", which lacks four and is reported by the
  // model, the first one checked. For the dimension, 384.0 is refused although its value is whole,
  // and 65536 is one more than 16 bits can hold.
  const Case cases[] = {
      {"absent", std::nullopt, ""},
      {"empty object", "{}", ""},
      {"other keys", R"({"note":"x"})", ""},
      {"complete", good, "", true},
      {"phase only", R"({"reembed_phase":"vectors"})",
       "memory region 5 has an incomplete or invalid re-embed mark (reembed_to_model)"},
      {"empty model", mark(R"("")", "384", R"("l2")", "0", R"("vectors")"),
       "memory region 5 has an incomplete or invalid re-embed mark (reembed_to_model)"},
      {"fraction dim", mark(R"("m2")", "384.0", R"("l2")", "0", R"("vectors")"),
       "memory region 5 has an incomplete or invalid re-embed mark (reembed_to_dim)"},
      {"zero dim", mark(R"("m2")", "0", R"("l2")", "0", R"("vectors")"),
       "memory region 5 has an incomplete or invalid re-embed mark (reembed_to_dim)"},
      {"big dim", mark(R"("m2")", "65536", R"("l2")", "0", R"("vectors")"),
       "memory region 5 has an incomplete or invalid re-embed mark (reembed_to_dim)"},
      {"capital metric", mark(R"("m2")", "384", R"("Cosine")", "0", R"("vectors")"),
       "memory region 5 has an incomplete or invalid re-embed mark (reembed_to_metric)"},
      {"negative progress", mark(R"("m2")", "384", R"("l2")", "-1", R"("vectors")"),
       "memory region 5 has an incomplete or invalid re-embed mark (reembed_done_through)"},
      {"unknown phase", mark(R"("m2")", "384", R"("l2")", "0", R"("done")"),
       "memory region 5 has an incomplete or invalid re-embed mark (reembed_phase)"},
      {"array", "[1]", "memory region metadata must be a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_region_metadata(5, c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
      // Success has two forms: absent text, an empty object and unrelated keys parse to an empty
      // optional, and only the complete mark fills it.
      EXPECT_EQ(parsed->has_value(), c.has_mark);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().message(), c.error);
    }
  }
  auto complete = parse_region_metadata(5, good);
  ASSERT_TRUE(complete.has_value() && complete->has_value());
  EXPECT_EQ((*complete)->reembed_to_model, "m2");
  EXPECT_EQ((*complete)->reembed_to_dim, 384);
  EXPECT_EQ((*complete)->reembed_to_metric, EmbeddingMetric::L2);
  EXPECT_EQ((*complete)->reembed_done_through, 17);
  EXPECT_EQ((*complete)->reembed_phase, ReembedPhase::Repair);
  // The text ends right after a colon. Only the start of the message is compared, since the rest
  // describes the syntax error itself.
  auto cut = parse_region_metadata(5, std::string_view(R"({"reembed_to_model":)"));
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().message().starts_with("memory region metadata is malformed JSON: "));
}

}  // namespace
}  // namespace keldorn::mem
