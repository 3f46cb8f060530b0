// mem_summarize: a per-kind digest of the configured region (count, creation-time span,
// mean importance and confidence), kinds in byte order, paged after a kind cursor.

#include <array>

#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/paged_listing.h"
#include "keldorn-mcp/server/memory/reading_tool.h"
#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/engine_tool_error.h"
#include "keldorn-mcp/server/tool/f32_number.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-mcp/server/tool/tool_checks.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/reads/region_summary.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

constexpr std::string_view kSummarizeDescription =
    "Per-kind structural digest of the configured region. Kind names are untrusted stored "
    "content.";

// The largest limit a caller may ask for. The input schema states it and
// validate_summarize_arguments enforces it, so both must keep using this constant.
constexpr std::uint32_t kSummarizePageBound = 4096;

// The order matters: read_summarize_arguments gets a field's position in this array and switches
// on it, so 0 is since_micros, 1 is after_kind and the default case is limit. Reordering the names
// without the cases would store values in the wrong members.
constexpr std::array<std::string_view, 3> kSummarizeFields = {"since_micros", "after_kind",
                                                              "limit"};

// The initial values double as the defaults for absent arguments. An empty arguments object
// therefore asks for creation times from 0, the Unix epoch, onwards, with no cursor and at most
// 256 kinds.
struct SummarizeArgs {
  std::int64_t since_micros = 0;
  std::optional<std::string> after_kind;
  std::uint32_t limit = 256;
};

// No member is required, so there is no check for missing fields after the reading, and whatever
// the callback did not set keeps its default. The range of limit is left to
// validate_summarize_arguments.
ArgumentResult<SummarizeArgs> read_summarize_arguments(const JsonTree& arguments) {
  SummarizeArgs args;
  auto read = read_members(arguments, kSummarizeFields,
                           [&](std::size_t field, const JsonTree& value) -> ArgumentResult<void> {
                             switch (field) {
                               case 0: {
                                 auto since = read_safe_integer(value);
                                 if (!since) return std::unexpected(std::move(since.error()));
                                 args.since_micros = *since;
                                 return {};
                               }
                               case 1: {
                                 auto kind = read_nullable_string(value);
                                 if (!kind) return std::unexpected(std::move(kind.error()));
                                 args.after_kind = std::move(*kind);
                                 return {};
                               }
                               default: {
                                 auto limit = read_u32(value);
                                 if (!limit) return std::unexpected(std::move(limit.error()));
                                 args.limit = *limit;
                                 return {};
                               }
                             }
                           });
  if (!read) return std::unexpected(std::move(read.error()));
  return args;
}

// An empty result means the arguments are accepted; otherwise the string is the complaint.
std::optional<std::string> validate_summarize_arguments(const SummarizeArgs& args) {
  return check_page_limit(args.limit, kSummarizePageBound);
}

// The names change on the way out: oldest_created_at becomes earliest, newest_created_at becomes
// latest, and the means become avg_importance and avg_confidence. The members must match those
// that summarize_output_schema requires.
JsonTree kind_json(const mem::KindSummary& kind) {
  return object({{"kind", text(kind.kind)},
                 {"count", JsonTree::number(std::to_string(kind.count))},
                 {"earliest", integer(kind.oldest_created_at)},
                 {"latest", integer(kind.newest_created_at)},
                 {"avg_importance", f32_json(kind.mean_importance)},
                 {"avg_confidence", f32_json(kind.mean_confidence)}});
}

std::expected<JsonTree, ToolError> summarize(mem::MemoryEngine& engine, const std::string& region,
                                             SummarizeArgs args) {
  // This local keeps the shared flag for the whole function, because request.flag below carries
  // only the pointer taken from it.
  buffer::SharedCancelFlag flag = engine.database().current_cancellation();
  // A call that is already cancelled stops here, before it reads anything from the region.
  if (buffer::is_cancelled(flag.get())) {
    return std::unexpected(engine_tool_error(mem::interrupted_error()));
  }
  mem::SummaryRequest request;
  request.since_micros = args.since_micros;
  request.after_kind = std::move(args.after_kind);
  request.limit = args.limit;
  // The clock is read once per request, so the whole digest is worked out against a single moment.
  request.now = mem::now_micros();
  request.flag = flag.get();
  auto summary =
      mem::summarize_region_by_name(engine, mem::fold_region_name(region), std::move(request));
  if (!summary) return std::unexpected(engine_tool_error(std::move(summary.error())));
  // A cancel that arrived during the summary turns a finished result into the interrupted error,
  // so the caller does not get a digest after cancelling.
  if (buffer::is_cancelled(flag.get())) {
    return std::unexpected(engine_tool_error(mem::interrupted_error()));
  }
  // Only the stored kind names are charged; the numbers are not.
  auto charge = [](std::size_t bytes) {
    return mem::charge_read_bytes(mem::ReadBudgetKind::Response, bytes);
  };
  // Charging comes before any JSON is built, so a page that goes over the response budget fails as
  // a whole instead of being cut short. The cursor is charged as well, though it may repeat a name
  // from the page: the kinds "fact" and "note" with the cursor "note" cost 4 + 4 + 4 = 12 bytes.
  for (const mem::KindSummary& kind : summary->kinds) {
    if (auto charged = charge(kind.kind.size()); !charged) {
      return std::unexpected(engine_tool_error(std::move(charged.error())));
    }
  }
  if (summary->next_after_kind) {
    if (auto charged = charge(summary->next_after_kind->size()); !charged) {
      return std::unexpected(engine_tool_error(std::move(charged.error())));
    }
  }
  JsonTree::Array kinds;
  for (const mem::KindSummary& kind : summary->kinds) kinds.push_back(kind_json(kind));
  // total is taken from the summary's scanned figure, not added up from the counts on this page.
  // To continue, a caller sends next_after_kind back as after_kind; null means there is no cursor
  // to resume from.
  return object({{"kinds", JsonTree::array(std::move(kinds))},
                 {"next_after_kind",
                  summary->next_after_kind ? text(*summary->next_after_kind) : JsonTree::null()},
                 {"total", JsonTree::number(std::to_string(summary->scanned))}});
}

JsonTree count_schema() {
  return object({{"type", text("integer")}, {"minimum", integer(0)}});
}

// The empty list at the end is the list of required members, which matches the defaults in
// SummarizeArgs. after_kind may also be null, so a caller can hand back a null next_after_kind
// unchanged.
JsonTree summarize_input_schema() {
  return closed_object(
      object({{"since_micros",
               object({{"type", text("integer")},
                       {"minimum", integer(-kMaxSafeInteger)},
                       {"maximum", integer(kMaxSafeInteger)},
                       {"description",
                        text("inclusive signed Unix creation-time lower bound in epoch micros")}})},
              {"after_kind",
               nullable(object({{"type", text("string")},
                                {"description", text("resume after this exact kind cursor")}}))},
              {"limit", page_limit_schema(kSummarizePageBound, "maximum kinds in this page")}}),
      {});
}

// next_after_kind is required but nullable, so a page without a cursor says so with an explicit
// null instead of leaving the member out.
JsonTree summarize_output_schema() {
  JsonTree kind_summary =
      closed_object(object({{"kind", typed("string")},
                            {"count", count_schema()},
                            {"earliest", typed("integer")},
                            {"latest", typed("integer")},
                            {"avg_importance", finite_real()},
                            {"avg_confidence", finite_real()}}),
                    {"kind", "count", "earliest", "latest", "avg_importance", "avg_confidence"});
  return closed_object(
      object({{"total", count_schema()},
              {"kinds", object({{"type", text("array")}, {"items", std::move(kind_summary)}})},
              {"next_after_kind", nullable(typed("string"))}}),
      {"total", "kinds", "next_after_kind"});
}

}  // namespace

// SummarizeArgs ties the three steps together: read produces it, validate inspects it and run
// consumes it. The schemas are handed over as functions, not as trees built here.
std::unique_ptr<Tool> make_mem_summarize() {
  return make_reading_tool(ReadingToolText{.name = "mem_summarize",
                                           .description = kSummarizeDescription,
                                           .annotations = kListingAnnotations,
                                           .input_schema = summarize_input_schema,
                                           .output_schema = summarize_output_schema,
                                           .linked_member = ""},
                           ReadingToolSteps<SummarizeArgs>{.read = read_summarize_arguments,
                                                           .validate = validate_summarize_arguments,
                                                           .run = summarize});
}

}  // namespace keldorn::mcp
