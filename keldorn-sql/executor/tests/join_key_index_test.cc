// The join key index's candidates for probes of other kinds than the build values: the
// fast lookup declines them, and build_join_key_index answers from the typed index when
// every build row has one key signature, else from the column index through the key
// with the fewest candidates; failed casts give nothing, never an error.
#include "keldorn-sql/executor/join/keys/join_key_index.h"

#include <gtest/gtest.h>

#include <atomic>

#include "keldorn-sql/executor/tests/value_builders.h"

namespace keldorn::sql {
namespace {

using namespace keldorn::sql::test_values;

constexpr std::int32_t kJan5 = 19727;  // 2024-01-05
constexpr std::int64_t kDayMicros = 86'400'000'000;

Value D(std::int32_t day) {
  return Value::date(day);
}
Value TS(std::int64_t micros) {
  return Value::timestamp(micros);
}

// Keys compare probe position k with build position k.
JoinKeySpec spec_of(std::size_t keys) {
  JoinKeySpec spec;
  for (std::size_t k = 0; k < keys; ++k) {
    spec.pairs.push_back(JoinKeyPair{k, k, true});
    spec.collations.push_back(0);
  }
  return spec;
}

struct Probed {
  bool declined = false;
  std::vector<std::uint32_t> rows;
};

// Each probe in turn against one index over `build`.
std::vector<Probed> probe_all(const std::vector<Row>& build, const std::vector<Row>& probes,
                              std::size_t keys = 1) {
  const JoinKeySpec spec = spec_of(keys);
  CancellationPoll poll(nullptr);
  auto index = prepare_join_keys(build, spec, poll);
  EXPECT_TRUE(index.has_value());
  std::vector<Probed> out;
  for (const Row& probe : probes) {
    Probed p;
    p.declined = index->lookup_join_candidates(probe, spec).declined;
    auto c = join_key_candidates(*index, probe, spec, build, poll);
    EXPECT_TRUE(c.has_value());
    for (JoinKeyIndex::Walk w(*index, *c); !w.done(); w.advance()) p.rows.push_back(w.row());
    out.push_back(std::move(p));
  }
  return out;
}

using Rows = std::vector<std::uint32_t>;

TEST(JoinKeyIndexCrossKind, TextMeetsTheDateItSpellsThroughTheTypedIndex) {
  const std::vector<Row> build = {{D(kJan5)}, {D(kJan5 + 1)}, {N()}, {D(kJan5)}};
  const auto got = probe_all(build, {{T("2024-01-05")}, {T("hello")}, {T("2024-01-06")}});
  EXPECT_TRUE(got[0].declined);
  EXPECT_EQ(got[0].rows, (Rows{0, 3}));
  EXPECT_EQ(got[1].rows, Rows{});
  EXPECT_EQ(got[2].rows, Rows{1});
}

TEST(JoinKeyIndexCrossKind, DateMeetsTheMidnightOfItsDay) {
  const std::int64_t midnight = std::int64_t{kJan5} * kDayMicros;
  const std::vector<Row> build = {{TS(midnight + 1)}, {TS(midnight)}, {TS(midnight + kDayMicros)}};
  const auto got = probe_all(build, {{D(kJan5)}});
  EXPECT_TRUE(got[0].declined);
  EXPECT_EQ(got[0].rows, Rows{1});
}

// Integers and Dates in one build column leave no typed index: the column index
// answers, each probe through its own casts.
TEST(JoinKeyIndexCrossKind, MixedBuildKindsUseTheColumnIndex) {
  const std::vector<Row> build = {{I(7)}, {D(kJan5)}, {T("2024-01-05")}, {I(7)}};
  const auto got = probe_all(build, {{T("2024-01-05")}, {D(kJan5)}, {I(7)}, {T("x")}});
  EXPECT_EQ(got[0].rows, (Rows{1, 2}));
  EXPECT_EQ(got[1].rows, (Rows{1, 2}));
  EXPECT_EQ(got[2].rows, (Rows{0, 3}));
  EXPECT_EQ(got[3].rows, Rows{});
}

// The typed index serves the first declined signature; a later probe of another kind
// goes to the column index and still finds its rows.
TEST(JoinKeyIndexCrossKind, AnotherSignatureAfterTheTypedIndex) {
  const std::vector<Row> build = {{D(kJan5)}, {D(kJan5 + 1)}};
  const std::int64_t next_midnight = std::int64_t{kJan5 + 1} * kDayMicros;
  const auto got = probe_all(build, {{T("2024-01-05")}, {TS(next_midnight)}, {I(3)}});
  EXPECT_EQ(got[0].rows, Rows{0});
  EXPECT_EQ(got[1].rows, Rows{1});
  EXPECT_EQ(got[2].rows, Rows{});
}

// Two keys on the column index: the candidates come from the key with the fewest.
TEST(JoinKeyIndexCrossKind, TheMostSelectiveKeyGivesTheCandidates) {
  const std::vector<Row> build = {
      {D(kJan5), I(1)}, {T("2024-01-05"), I(2)}, {D(kJan5), D(kJan5)}, {D(kJan5), T("2")}};
  const auto got = probe_all(build, {{T("2024-01-05"), T("2")}}, 2);
  EXPECT_EQ(got[0].rows, Rows{3});
}

TEST(JoinKeyIndexCrossKind, SameKindProbesTakeTheFastLookup) {
  const std::vector<Row> build = {{D(kJan5)}, {D(kJan5 + 1)}};
  const auto got = probe_all(build, {{D(kJan5 + 1)}, {N()}});
  EXPECT_FALSE(got[0].declined);
  EXPECT_EQ(got[0].rows, Rows{1});
  EXPECT_EQ(got[1].rows, Rows{});
}

TEST(JoinKeyIndexCrossKind, SetFlagFailsTheBuildAndStoresNothing) {
  const std::vector<Row> build = {{D(kJan5)}};
  const JoinKeySpec spec = spec_of(1);
  CancellationPoll clear(nullptr);
  auto index = prepare_join_keys(build, spec, clear);
  ASSERT_TRUE(index.has_value());
  const Row probe = {T("2024-01-05")};
  buffer::CancelFlag flag{1};
  CancellationPoll cancelled(&flag);
  auto failed = build_join_key_index(*index, probe, spec, build, cancelled);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "storage error: the operation was cancelled");
  auto c = build_join_key_index(*index, probe, spec, build, clear);
  ASSERT_TRUE(c.has_value());
  Rows rows;
  for (JoinKeyIndex::Walk w(*index, *c); !w.done(); w.advance()) rows.push_back(w.row());
  EXPECT_EQ(rows, Rows{0});
}

}  // namespace
}  // namespace keldorn::sql
