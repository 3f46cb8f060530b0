/*
 * Takes a built index apart into the pieces a segment would store, puts it together again and
 * checks that the result searches like the source. The refusal tests run the same path but damage
 * one piece in between, then expect an exact error kind and message. Two source indexes serve both
 * groups: a six-point one that is scan-only, whose graph and codes must be empty, and a large one
 * that holds a graph within each cell. Pieces are copied out of the source index, so damage to
 * them never reaches it.
 */
#include "lorix-ann/index_from_parts.h"

#include <gtest/gtest.h>

#include <functional>

#include "lorix-ann/build_index.h"
#include "lorix-ann/filtered_search.h"
#include "lorix-ann/tests/fixtures.h"

namespace keldorn::lorix_ann {
namespace {

// What a segment writer keeps of an index, with the vectors held apart.
struct Persisted {
  SegmentParts parts;
  VectorData vectors;
};

Persisted persist(const LorixIndex& index) {
  Persisted out;
  auto& p = out.parts;
  p.graph = index.graph;
  p.sq8 = index.sq8;
  p.binary = index.binary;
  p.tree = index.tree;
  p.medoids = index.medoids;
  p.point_cell = index.point_cell;
  p.original_ids = index.original_ids;
  // An offset of 1000 keeps the external row ids distinct from the internal and original ids,
  // which run from 0 to n - 1.
  for (const auto id : index.original_ids) p.external_row_ids.push_back(1000 + id);
  p.attribute_columns = index.points.columns;
  // An arbitrary marker that the round-trip test looks for after the rebuild.
  p.bookkeeping = 77;
  p.point_count = index.points.n;
  p.global_medoid = index.global_medoid;
  p.dim = static_cast<std::uint16_t>(index.points.dim);
  p.metric = static_cast<std::uint8_t>(index.config.metric);
  // Taken from the built index and not from the caller's input. For cosine this matters, since
  // loading refuses vectors that are neither zero nor of unit length.
  out.vectors = index.points.vectors;
  return out;
}

using Rows = std::vector<std::vector<std::uint32_t>>;

// Together with graph_of this lets a case edit single rows and repack them without working out
// offsets by hand.
Rows rows_of(const CsrGraph& graph) {
  Rows rows(graph.node_count);
  for (std::uint64_t i = 0; i < graph.node_count; ++i)
    rows[i].assign(graph.row(i).begin(), graph.row(i).end());
  return rows;
}

// Rows taken as they are (no sorting), as a persisted graph may hold them.
CsrGraph graph_of(const Rows& rows) {
  // The leading 0 makes n + 1 offsets for n rows. Six rows with only row 1 = {2} give 0, 0, 1, 1,
  // 1, 1, 1.
  std::vector<std::uint32_t> offsets = {0};
  std::vector<std::uint32_t> neighbors;
  for (const auto& row : rows) {
    neighbors.insert(neighbors.end(), row.begin(), row.end());
    offsets.push_back(static_cast<std::uint32_t>(neighbors.size()));
  }
  return *csr_from_parts(std::move(offsets), std::move(neighbors), rows.size());
}

// Six L2 points in two cells of three: scan-only under the defaults.
LorixIndex scan_only_index(LorixMetric metric = LorixMetric::L2) {
  // Codes alternate 4 and 9, and the build groups points by cell: internal points 0 to 2 form cell
  // 0 and 3 to 5 form cell 1. The expected messages below use these internal numbers. The first
  // vector is (0.5, 0), which explains the squared norm of 0.25 in the cosine case.
  auto index = build_index(
      testing::make_store({0.5f, 0.0f, 1.0f, 2.0f, 0.0f, 0.75f, 3.0f, 1.0f, 2.0f, 2.0f, 1.0f, 1.0f},
                          2, {{4, 9, 4, 9, 4, 9}}),
      default_config(metric));
  EXPECT_TRUE(index.has_value());
  return std::move(*index);
}

// 20001 points in 409 complete-graph cells: the smallest graph form under the defaults.
const LorixIndex& graph_index() {
  // Built on first use and kept for the whole run, because many cases start from it and the build
  // is far larger than the six-point one. Callers get a const reference and work on what persist
  // copies out.
  static const LorixIndex index = [] {
    AttributeColumn codes(20001);
    // As 20001 = 409 * 48 + 369, codes 0 to 368 have 49 points and the rest have 48. Cell 0
    // therefore holds points 0 to 48 and cell 1 starts at 49, numbers that return in the expected
    // messages.
    for (std::uint32_t i = 0; i < codes.size(); ++i) codes[i] = i % 409;
    auto built = build_index(testing::make_store(testing::random_vectors(20001, 2, 61), 2, {codes}),
                             default_config(LorixMetric::L2));
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }();
  return index;
}

// One filter serves both source indexes: the six points carry codes 4 and 9, the large index has 5
// as well. Asking for 7 results exceeds the six points, so a search that returns all it has is
// compared too. The path is checked along with the candidates, since two paths could agree on the
// results by chance.
void expect_same_searches(const LorixIndex& a, const LorixIndex& b) {
  for (int round = 0; round < 5; ++round) {
    const auto query = testing::random_vectors(1, a.points.dim, 70 + round);
    for (const auto& filter :
         {std::vector<FilterClause>{}, std::vector<FilterClause>{{0, {4, 5, 9}}}}) {
      auto x = filtered_search_with_path(a, query, 7, filter);
      auto y = filtered_search_with_path(b, query, 7, filter);
      ASSERT_TRUE(x.has_value() && y.has_value());
      EXPECT_EQ(x->candidates, y->candidates);
      EXPECT_EQ(x->path, y->path);
    }
  }
}

TEST(IndexFromPartsTest, RoundTripSearchesTheSame) {
  // The small index is cheap enough to rebuild for each metric; the graph form is checked once,
  // with L2.
  for (const auto metric : {LorixMetric::L2, LorixMetric::Inner, LorixMetric::Cosine}) {
    const auto index = scan_only_index(metric);
    auto persisted = persist(index);
    auto rebuilt = index_from_parts(std::move(persisted.parts), std::move(persisted.vectors));
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().display();
    EXPECT_EQ(rebuilt->bookkeeping, 77u);
    EXPECT_EQ(rebuilt->external_row_ids.size(), 6u);
    EXPECT_EQ(rebuilt->metric, static_cast<std::uint8_t>(metric));
    expect_same_searches(index, rebuilt->index);
  }
  auto persisted = persist(graph_index());
  auto rebuilt = index_from_parts(std::move(persisted.parts), std::move(persisted.vectors));
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().display();
  expect_same_searches(graph_index(), rebuilt->index);
}

// error is compared as the whole message, so rewording one in the library means changing it here
// too. kind is last and has a default, which lets a case leave it out when the refusal is a format
// error.
struct MutationCase {
  const char* name;
  bool graph_form;
  std::function<void(Persisted&)> mutate;
  std::string error;
  LorixErrorKind kind = LorixErrorKind::InvalidFormat;
};

class IndexFromPartsRefusalTest : public ::testing::TestWithParam<MutationCase> {};

TEST_P(IndexFromPartsRefusalTest, NamesTheBrokenPart) {
  const auto& c = GetParam();
  auto persisted = c.graph_form ? persist(graph_index()) : persist(scan_only_index());
  // Several checks may be able to object to one mutation, so the expected message also fixes which
  // comes first. With zero points, for example, the graph still has six nodes, yet the zero-point
  // error must be the one returned.
  c.mutate(persisted);
  auto rebuilt = index_from_parts(std::move(persisted.parts), std::move(persisted.vectors));
  ASSERT_FALSE(rebuilt.has_value());
  EXPECT_EQ(rebuilt.error().kind(), c.kind);
  EXPECT_EQ(rebuilt.error().message(), c.error);
}

// Each case keeps the other parts consistent where it can, so that the named check is the one
// reached. The flag after the name picks the graph form over the six-point index, for rules that
// only show with edges or codes present.
const MutationCase kMutations[] = {
    {"UnknownMetric", false, [](Persisted& p) { p.parts.metric = 3; },
     "metric code 3 is not 0 (l2), 1 (inner) or 2 (cosine)"},
    {"VectorsNotDivisible", false, [](Persisted& p) { p.vectors.pop_back(); },
     "vector data length 11 must be divisible by dimension 2", LorixErrorKind::InvalidInput},
    {"ZeroPoints", false,
     [](Persisted& p) {
       // The one column stays but is emptied as well, so its length agrees with the point count of
       // zero and the attribute count still matches the tree.
       p.vectors.clear();
       p.parts.attribute_columns = {{}};
     },
     "a LORIX index cannot contain zero points"},
    {"TreeAttributeCount", false, [](Persisted& p) { p.parts.tree.attribute_count = 2; },
     "partition attribute count 2 does not match point-store attribute count 1"},
    {"NoCells", false, [](Persisted& p) { p.parts.tree.cells.clear(); },
     "a nonempty LORIX index must contain at least one partition cell"},
    {"GraphNodeCount", false, [](Persisted& p) { p.parts.graph = graph_of(Rows(5)); },
     "graph node count 5 must equal point count 6"},
    {"ScanOnlyWithCodes", false,
     [](Persisted& p) { p.parts.sq8 = train_sq8(testing::make_store(p.vectors, 2)); },
     "SQ8 shape (6, 2) must have dimension 2 and 0 point codes for this configuration"},
    {"GraphFormWithoutCodes", true, [](Persisted& p) { p.parts.sq8 = *empty_sq8(2); },
     "SQ8 shape (0, 2) must have dimension 2 and 20001 point codes for this configuration"},
    {"SignCount", false, [](Persisted& p) { p.parts.binary = *empty_binary_codes(4); },
     "binary-code dimension 4 must equal point-store dimension 2"},
    {"CodeWordsPresent", false, [](Persisted& p) { p.parts.binary.words.assign(6, 0); },
     "binary-code point count 6 must equal 0 for this configuration"},
    {"CosineNotNormalised", false,
     [](Persisted& p) { p.parts.metric = static_cast<std::uint8_t>(LorixMetric::Cosine); },
     "cosine point 0 must be zero or unit-normalized, got squared norm 0.25"},
    {"MinsDifferInOneBit", true,
     [](Persisted& p) {
       // Flipping the lowest bit changes the float by the smallest possible step, so a comparison
       // with any tolerance would let it through.
       auto bits = std::bit_cast<std::uint32_t>(p.parts.sq8.mins[1]);
       p.parts.sq8.mins[1] = std::bit_cast<float>(bits ^ 1u);
     },
     "SQ8 codes or metadata do not match the persisted point store"},
    {"EmptyQuantizerScaleDiffers", false, [](Persisted& p) { p.parts.sq8.scales[0] = 2.0f; },
     "SQ8 codes or metadata do not match the persisted point store"},
    {"SignFlipped", false, [](Persisted& p) { p.parts.binary.signs[1] = -p.parts.binary.signs[1]; },
     "binary codes or transform metadata do not match the persisted point store"},
    {"MedoidCount", false, [](Persisted& p) { p.parts.medoids.pop_back(); },
     "medoid count 1 must equal partition cell count 2"},
    {"GlobalMedoidOutOfRange", false, [](Persisted& p) { p.parts.global_medoid = 6; },
     "global medoid 6 is out of range for 6 points"},
    {"PointCellLength", false, [](Persisted& p) { p.parts.point_cell.push_back(0); },
     "point-cell/original-id lengths (7/6) must both equal point count 6"},
    {"OriginalIdsRepeat", false, [](Persisted& p) { p.parts.original_ids = {0, 1, 2, 3, 5, 5}; },
     "original_ids must be a permutation of 0..6; invalid value 5 at internal point 5"},
    {"MedoidOutsideItsCell", false, [](Persisted& p) { p.parts.medoids[0] = 4; },
     "medoid 4 does not belong to partition cell 0"},
    {"ScanOnlyMedoidNotFirst", false, [](Persisted& p) { p.parts.medoids[1] = 4; },
     "scan-only medoid for partition cell 1 must be its deterministic first point 3"},
    {"PointCellWrong", false, [](Persisted& p) { p.parts.point_cell[4] = 0; },
     "point_cell maps point 4 to cell 0, expected 1"},
    {"AttributeMismatch", false, [](Persisted& p) { p.parts.attribute_columns[0][2] = 9; },
     "point 2 attribute 0 does not match partition cell 0"},
    {"GlobalMedoidNonzero", false, [](Persisted& p) { p.parts.global_medoid = 1; },
     "an index without global graph traversal must use deterministic global_medoid 0"},
    {"ScanOnlyEdge", false,
     [](Persisted& p) {
       // Points 1 and 2 share cell 0, so this edge would be valid in a graph index; it is refused
       // only because a scan-only index may have no edges.
       Rows rows(6);
       rows[1] = {2};
       p.parts.graph = graph_of(rows);
     },
     "an exact/scan-only index must not persist unused graph edges"},
    {"SelfEdge", true,
     [](Persisted& p) {
       // The id goes in at its sorted place, between 2 and 4, so the row stays strictly increasing
       // and the self-edge is its only fault.
       auto rows = rows_of(p.parts.graph);
       rows[3].insert(std::lower_bound(rows[3].begin(), rows[3].end(), 3u), 3u);
       p.parts.graph = graph_of(rows);
     },
     "graph contains a self-edge at point 3"},
    {"RowNotIncreasing", true,
     [](Persisted& p) {
       // In a complete cell row 2 starts with 0, 1. Swapping them keeps the same neighbours and
       // breaks nothing but the order.
       auto rows = rows_of(p.parts.graph);
       std::swap(rows[2][0], rows[2][1]);
       p.parts.graph = graph_of(rows);
     },
     "graph neighbors for point 2 must be strictly increasing"},
    {"CellNotReachable", true,
     [](Persisted& p) {
       // Every edge into the last point of cell 0 goes.
       const auto& cell = p.parts.tree.cells[0].points;
       // This is point 48. It keeps its own outgoing edges, but no walk from another point can
       // arrive at it, so 48 of the 49 points are reached.
       const auto last = cell.back();
       auto rows = rows_of(p.parts.graph);
       for (const auto x : cell) std::erase(rows[x], last);
       p.parts.graph = graph_of(rows);
     },
     "local graph reaches 48 of 49 points in partition cell 0"},
    {"EdgeCrossesCells", true,
     [](Persisted& p) {
       // Row 0 holds ids up to 48, so appending 49, the first point of cell 1, keeps it increasing
       // and leaves the crossing as the only broken rule.
       auto rows = rows_of(p.parts.graph);
       const auto target = p.parts.tree.cells[1].points.front();
       rows[0].push_back(target);
       p.parts.graph = graph_of(rows);
     },
     "local-only graph edge 0->49 crosses partition cells"},
};

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IndexFromPartsRefusalTest, ::testing::ValuesIn(kMutations),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the ScanOnlyMedoidNotFirst case: with a graph the medoid need not be the
// first point of its cell, so the sixth one is accepted.
TEST(IndexFromPartsTest, GraphFormAcceptsAnyMedoidOfTheCell) {
  auto persisted = persist(graph_index());
  persisted.parts.medoids[0] = persisted.parts.tree.cells[0].points[5];
  auto rebuilt = index_from_parts(std::move(persisted.parts), std::move(persisted.vectors));
  EXPECT_TRUE(rebuilt.has_value()) << rebuilt.error().display();
}

}  // namespace
}  // namespace keldorn::lorix_ann
