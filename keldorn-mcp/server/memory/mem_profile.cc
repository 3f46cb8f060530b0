// mem_profile: a knowledge-graph view of a topic: the recalled atoms, expanded along
// memory edges, and every edge that joins two of them.

#include <array>

#include "keldorn-mcp/server/memory/atom_output.h"
#include "keldorn-mcp/server/memory/edge_evidence.h"
#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/output_schemas.h"
#include "keldorn-mcp/server/memory/paged_listing.h"
#include "keldorn-mcp/server/memory/reading_tool.h"
#include "keldorn-mcp/server/memory/tool_recall.h"
#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/engine_tool_error.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-mcp/server/tool/tool_checks.h"
#include "keldorn-mem/reads/edge_listing.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

constexpr std::string_view kProfileDescription =
    "Profile what is known about a query: the relevant atoms (graph-expanded `depth` hops) plus "
    "the typed edges relating them - a knowledge-graph view rather than a flat ranked list.";

// The order is part of the logic: the callback in read_profile_arguments gets a position in this
// array, with 0 for query, 1 for k and 2 for depth. Reordering the names without changing the
// callback would store values in the wrong field.
constexpr std::array<std::string_view, 3> kProfileFields = {"query", "k", "depth"};

// Caps the edges in the answer, not the atoms. It is passed both to the read size and to end_page,
// which have to agree on it.
constexpr std::uint32_t kEdgeLimit = 500;

// The initial values are the defaults for members the caller leaves out. The input schema repeats
// them in its descriptions as 5 and 1, so a change here needs one there too.
struct ProfileArgs {
  std::string query;
  std::uint32_t k = 5;
  std::uint32_t depth = 1;
};

// Checks types and the presence of query, and leaves ranges to validate_profile_arguments. A k of
// 0 therefore gets through here and is refused in the next step.
ArgumentResult<ProfileArgs> read_profile_arguments(const JsonTree& arguments) {
  ProfileArgs args;
  bool have_query = false;
  auto read = read_members(arguments, kProfileFields,
                           [&](std::size_t field, const JsonTree& value) -> ArgumentResult<void> {
                             if (field == 0) {
                               auto query = read_string(value);
                               if (!query) return std::unexpected(std::move(query.error()));
                               args.query = std::move(*query);
                               // A separate flag is needed because an empty string is also what
                               // args.query holds before anything is read. It lets an absent query
                               // be reported as a missing field and an empty one as a blank query.
                               have_query = true;
                               return {};
                             }
                             // Both remaining fields are counts, so one read serves them and the
                             // position picks the target.
                             auto count = read_u32(value);
                             if (!count) return std::unexpected(std::move(count.error()));
                             (field == 1 ? args.k : args.depth) = *count;
                             return {};
                           });
  // An error in a member that is present wins over a missing query: a k of the wrong type is
  // reported first even when query is absent too.
  if (!read) return std::unexpected(std::move(read.error()));
  if (!have_query) return std::unexpected(missing_field("query"));
  return args;
}

// Returns the message of the first broken rule, or nothing when the arguments are acceptable.
// Depth has no lower check because it is unsigned and 0 is allowed.
std::optional<std::string> validate_profile_arguments(const ProfileArgs& args) {
  // Stricter than the schema's minimum length of 1: a query of a single space meets the schema but
  // is refused here.
  if (sql::parser::is_blank(args.query)) return "query must not be empty";
  if (args.k < 1 || args.k > 100) return "k must be between 1 and 100";
  if (args.depth > 8) return "depth must be at most 8";
  return std::nullopt;
}

// Recall over every kind with recency weighed in, expanded `depth` hops along any edge;
// then the edges between the atoms found, at most kEdgeLimit of them.
std::expected<JsonTree, ToolError> profile(mem::MemoryEngine& engine, const std::string& region,
                                           ProfileArgs args) {
  mem::RecallRequest request = mem::RecallRequest::for_query(std::move(args.query), args.k);
  // The values are positional, in the order semantic, keyword, recency, importance, and add up to
  // 1. Swapping two of them would still compile and would silently change the ranking.
  request.weights = mem::FusionWeights{0.45f, 0.2f, 0.2f, 0.15f};
  // The empty list of edge kinds puts no restriction on which edges are followed. The scope is set
  // for a depth of 0 as well.
  request = mem::with_graph_scope(
      std::move(request), mem::GraphScope{.edge_kinds = {}, .depth = args.depth, .limit = 100});
  auto hits = recall_for_tool(engine, region, std::move(request));
  if (!hits) return std::unexpected(engine_tool_error(std::move(hits.error())));
  // The same ids filter both ends, so an edge has to start and finish among the atoms found. With
  // atoms 4 and 9, an edge from 4 to 9 qualifies, while one from 4 to 12 does not.
  std::vector<std::int64_t> ids = hit_ids(*hits);
  mem::EdgeQuery query;
  query.src = mem::IdFilter::any_of(ids);
  query.dst = mem::IdFilter::any_of(ids);
  query.limit = page_read_size(kEdgeLimit);
  auto edges = mem::list_edges(engine, region, query);
  if (!edges) return std::unexpected(engine_tool_error(std::move(edges.error())));
  // Has to run before the evidence is charged and the edges are rendered, so that both work on the
  // finished page and not on the raw read.
  bool truncated = end_page(*edges, kEdgeLimit);
  // Charged before rendering, so a refused charge returns an error and no partial view. The error
  // is already a ToolError and needs no conversion, unlike those of the engine calls above.
  if (auto charged = charge_edge_evidence(*edges); !charged) {
    return std::unexpected(std::move(charged.error()));
  }
  return moved_object(Member{"atoms", hits_json(*hits)}, Member{"edges", edge_json_list(*edges)},
                      Member{"edges_truncated", boolean(truncated)});
}

// The ranges for k and depth repeat those in validate_profile_arguments and have to be kept in
// step with them by hand.
JsonTree profile_input_schema() {
  return closed_object(
      object({{"query", object({{"type", text("string")},
                                {"minLength", integer(1)},
                                {"description", text("the entity/topic to profile")}})},
              {"k", object({{"type", text("integer")},
                            {"minimum", integer(1)},
                            {"maximum", integer(100)},
                            {"description", text("seed atoms before expansion (default 5)")}})},
              {"depth", object({{"type", text("integer")},
                                {"minimum", integer(0)},
                                {"maximum", integer(8)},
                                {"description", text("graph hops to expand (default 1)")}})}}),
      {"query"});
}

// All three members are required, so a profile that finds nothing still has to carry its lists and
// the truncation flag.
JsonTree profile_output_schema() {
  return closed_object(
      object({{"atoms", atom_list_schema()},
              {"edges", object({{"type", text("array")}, {"items", edge_schema()}})},
              {"edges_truncated", object({{"type", text("boolean")}})}}),
      {"atoms", "edges", "edges_truncated"});
}

}  // namespace

// Wires the three steps together: read turns JSON into ProfileArgs, validate checks its ranges,
// and run does the work. The schemas are passed as functions and not as built trees. The linked
// member has to name the list of atoms that profile puts in its result.
std::unique_ptr<Tool> make_mem_profile() {
  return make_reading_tool(
      ReadingToolText{.name = "mem_profile",
                      .description = kProfileDescription,
                      .annotations = kRankingAnnotations,
                      .input_schema = profile_input_schema,
                      .output_schema = profile_output_schema,
                      .linked_member = "atoms"},
      ReadingToolSteps<ProfileArgs>{
          .read = read_profile_arguments, .validate = validate_profile_arguments, .run = profile});
}

}  // namespace keldorn::mcp
