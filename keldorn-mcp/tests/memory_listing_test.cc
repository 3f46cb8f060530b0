// mem_fetch, mem_summarize and mem_verify on both region kinds: pages by id with their
// cursor, the newest window, the per-kind digest with its kind cursor and total, and
// one verdict per requested id.

#include <gtest/gtest.h>

#include "keldorn-mcp/tests/memory_fixture.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::MemoryFixture;

// Every test reads the same six atoms, stored by SetUp(): five live ones in two kinds and one that
// has expired. The tests page through them by id, digest them by kind and ask for verdicts on
// them, and the expired atom must stay out of both pages and digest. page() flattens a fetch
// result into one string, so that ids, order and cursor are compared together.
class MemListingTest : public MemoryFixture {
 protected:
  void SetUp() override {
    MemoryFixture::SetUp();
    // A fatal failure in the base SetUp() returns only from that function, so it has to be checked
    // here before the fixture is used.
    if (HasFatalFailure()) return;
    std::vector<mem::AtomInput> atoms;
    // Atoms 0 to 2 are of kind "b" and atoms 3 and 4 of kind "a", so order by kind is the reverse
    // of order by id and a mix-up of the two would show.
    for (int i = 0; i < 5; ++i)
      atoms.push_back(atom("atom " + std::to_string(i), i < 3 ? "b" : "a"));
    mem::AtomInput expired = atom("expired", "c");
    expired.expires_at = 1;
    atoms.push_back(std::move(expired));
    ids = remember(std::move(atoms));
    ASSERT_EQ(ids.size(), 6u);
  }

  // The ids of a fetch page and its cursor.
  std::string page(const std::string& arguments) {
    // A page of ids 1 and 2 with more to come reads "1 2 next 2"; an empty last page reads "next
    // null". A failed call gives text that matches no expected page.
    auto fetched = call("mem_fetch", arguments);
    if (!fetched) return "error: " + fetched.error().message;
    std::string out;
    for (const JsonTree& atom : fetched->find("atoms")->as_array()) {
      out += compact(*atom.find("id")) + " ";
    }
    return out + "next " + compact(*fetched->find("next_after_id"));
  }

  std::string id(int i) const { return std::to_string(ids[static_cast<std::size_t>(i)]); }

  std::vector<std::int64_t> ids;
};

TEST_P(MemListingTest, FetchPagesByIdAndNeverReturnsExpiredAtoms) {
  EXPECT_EQ(page("{}"),
            id(0) + " " + id(1) + " " + id(2) + " " + id(3) + " " + id(4) + " next null");
  // The cursor is the last id returned, and after_id excludes that id, so handing it back
  // continues without a gap or a repeat.
  EXPECT_EQ(page(R"({"limit":2})"), id(0) + " " + id(1) + " next " + id(1));
  EXPECT_EQ(page(R"({"limit":2,"after_id":)" + id(1) + "}"),
            id(2) + " " + id(3) + " next " + id(3));
  EXPECT_EQ(page(R"({"limit":2,"after_id":)" + id(3) + "}"), id(4) + " next null");
  // The limit equals the number of live atoms. A full page alone must not produce a cursor, and
  // the expired sixth atom must not count as more to come.
  EXPECT_EQ(page(R"({"limit":5})"),
            id(0) + " " + id(1) + " " + id(2) + " " + id(3) + " " + id(4) + " next null");
  // The newest window picks the three greatest ids but still lists them in ascending order, and it
  // has no cursor.
  EXPECT_EQ(page(R"({"newest":true,"limit":3})"), id(2) + " " + id(3) + " " + id(4) + " next null");
  EXPECT_EQ(page(R"({"kind":"a"})"), id(3) + " " + id(4) + " next null");
  EXPECT_EQ(page(R"({"kind":"c"})"), "next null");
  auto fetched = call("mem_fetch", R"({"limit":2})");
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(build_tool_registry()->find("mem_fetch")->resource_links(context(), *fetched).size(),
            2u);
}

TEST_P(MemListingTest, SummarizePagesKindsWithOneTotal) {
  auto first = call("mem_summarize", R"({"limit":1})");
  // The total of 5 covers all live atoms, not just the 2 of the kind on this page.
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(compact(*first->find("total")), "5");
  EXPECT_EQ(compact(*first->find("next_after_kind")), R"("a")");
  const JsonTree::Array& kinds = first->find("kinds")->as_array();
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(compact(*kinds[0].find("count")), "2");
  EXPECT_EQ(compact(*kinds[0].find("avg_confidence")), "1.0");
  EXPECT_EQ(compact(*kinds[0].find("avg_importance")), "0.0");
  auto second = call("mem_summarize", R"({"limit":1,"after_kind":"a"})");
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(compact(*second->find("total")), "5");
  // "b" is the last kind: "c" has only the expired atom, so it neither appears nor keeps the
  // cursor going.
  EXPECT_TRUE(second->find("next_after_kind")->is_null());
  EXPECT_EQ(second->find("kinds")->as_array()[0].find("kind")->as_string(), "b");
  // The time bound lies beyond the atoms' own times. The total drops to 0, so it follows this
  // filter, although it ignored after_kind above.
  auto later = call("mem_summarize", R"({"since_micros":9007199254740991})");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(compact(*later), R"({"kinds":[],"next_after_kind":null,"total":0})");
}

TEST_P(MemListingTest, VerifyGivesOneVerdictPerIdInRequestOrder) {
  auto verified = call("mem_verify", R"({"ids":[)" + id(2) + ",999," + id(0) + "]}");
  ASSERT_TRUE(verified.has_value()) << verified.error().message;
  const JsonTree::Array& attestations = verified->find("attestations")->as_array();
  ASSERT_EQ(attestations.size(), 3u);
  // The verdict for a stored atom depends on the region kind, while an unknown id reads "missing"
  // in both, with no key slot or generation.
  std::string present =
      GetParam() == testing::RegionKind::Encrypted ? "authentic" : "plaintext_unattested";
  EXPECT_EQ(attestations[0].find("verdict")->as_string(), present);
  EXPECT_EQ(compact(*attestations[0].find("atomId")), id(2));
  EXPECT_EQ(compact(attestations[1]),
            R"({"aadBound":false,"atomId":999,"keyGen":null,"keySlot":null,"verdict":"missing"})");
  EXPECT_EQ(attestations[2].find("verdict")->as_string(), present);
  EXPECT_EQ(attestations[0].find("aadBound")->as_bool(),
            GetParam() == testing::RegionKind::Encrypted);
}

INSTANTIATE_TEST_SUITE_P(Regions, MemListingTest,
                         ::testing::Values(testing::RegionKind::Plaintext,
                                           testing::RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

}  // namespace
}  // namespace keldorn::mcp
