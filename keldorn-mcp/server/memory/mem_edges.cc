// mem_edges: the typed edges between live atoms of the configured region, filtered by
// source, destination or kind, one page at a time after a (src, dst, kind) cursor.

#include <fmt/format.h>

#include <array>

#include "keldorn-mcp/server/memory/atom_output.h"
#include "keldorn-mcp/server/memory/edge_evidence.h"
#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/output_schemas.h"
#include "keldorn-mcp/server/memory/paged_listing.h"
#include "keldorn-mcp/server/memory/reading_tool.h"
#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/engine_tool_error.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-mcp/server/tool/tool_checks.h"
#include "keldorn-mem/reads/edge_listing.h"
#include "keldorn-mem/records/edge_kind.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

constexpr std::string_view kEdgesDescription =
    "Inspect typed edges whose two endpoints are live atoms in the configured region. Filter by "
    "source, destination, or kind and resume with the returned cursor. Evidence is untrusted "
    "stored content.";

// Shared by the argument check and the input schema, so the advertised maximum and the enforced
// one stay equal.
constexpr std::uint32_t kEdgesPageBound = 500;

// The index in this list is the case number in read_edges_arguments; limit, the last, falls to the
// default case.
constexpr std::array<std::string_view, 5> kEdgesFields = {"src", "dst", "kind", "after", "limit"};
// The order counts twice: as the field numbers of read_cursor_field and as the positions of a
// cursor sent as an array.
constexpr std::array<std::string_view, 3> kCursorFields = {"src", "dst", "kind"};

// The position after which a page starts. The kind stays text here, so an unknown name is refused
// by the validation and not while reading.
struct EdgeCursorArgs {
  std::int64_t src = 0;
  std::int64_t dst = 0;
  std::string kind;
};

// An empty optional means no filter on that field, or, for after, a listing from the start.
struct EdgesArgs {
  std::optional<std::int64_t> src;
  std::optional<std::int64_t> dst;
  std::optional<std::string> kind;
  std::optional<EdgeCursorArgs> after;
  std::uint32_t limit = 50;
};

// Both cursor forms, array and object, come through here, so a field is converted and refused in
// the same way in each. Field 2 is the kind; 0 and 1 are the ids.
ArgumentResult<void> read_cursor_field(EdgeCursorArgs& cursor, std::size_t field,
                                       const JsonTree& value) {
  if (field == 2) {
    auto kind = read_string(value);
    if (!kind) return std::unexpected(std::move(kind.error()));
    cursor.kind = std::move(*kind);
    return {};
  }
  auto id = read_safe_integer(value);
  if (!id) return std::unexpected(std::move(id.error()));
  (field == 0 ? cursor.src : cursor.dst) = *id;
  return {};
}

// A null cursor gives an empty optional, so passing back the next_after of a last page starts the
// listing over. Otherwise the cursor may be an object with the three names or an array such as [3,
// 8, "causes"], read by position.
ArgumentResult<std::optional<EdgeCursorArgs>> read_cursor(const JsonTree& value) {
  if (value.is_null()) return std::optional<EdgeCursorArgs>();
  EdgeCursorArgs cursor;
  if (value.is_array()) {
    const JsonTree::Array& elements = value.as_array();
    // The elements present are read before the length is judged, so a bad element is reported
    // ahead of a wrong length. [3, 8] reads both ids and then fails with "invalid length 2"; an
    // array of four reads three and fails with "invalid length 4". The smaller of the two sizes
    // keeps the loop inside both arrays.
    std::size_t read = std::min(elements.size(), kCursorFields.size());
    for (std::size_t i = 0; i < read; ++i) {
      if (auto done = read_cursor_field(cursor, i, elements[i]); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
    if (elements.size() < kCursorFields.size()) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct EdgeCursorArgs with 3 elements", elements.size()));
    }
    if (elements.size() > kCursorFields.size()) {
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", elements.size()));
    }
    return cursor;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct EdgeCursorArgs"));
  std::array<bool, 3> seen{};
  auto read = read_members(value, kCursorFields,
                           [&](std::size_t field, const JsonTree& member) -> ArgumentResult<void> {
                             seen[field] = true;
                             return read_cursor_field(cursor, field, member);
                           });
  if (!read) return std::unexpected(std::move(read.error()));
  // In the object form all three fields are required, and the first missing one in the order src,
  // dst, kind is named.
  for (std::size_t i = 0; i < kCursorFields.size(); ++i) {
    if (!seen[i]) return std::unexpected(missing_field(kCursorFields[i]));
  }
  return cursor;
}

// Settles types and defaults only; ranges and kind names are left to validate_edges_arguments. No
// field is required, so an empty object asks for the first 50 edges without a filter.
ArgumentResult<EdgesArgs> read_edges_arguments(const JsonTree& arguments) {
  EdgesArgs args;
  auto read = read_members(arguments, kEdgesFields,
                           [&](std::size_t field, const JsonTree& value) -> ArgumentResult<void> {
                             switch (field) {
                               case 0:
                               case 1: {
                                 // A null id or kind clears the filter, the same as leaving the
                                 // field out.
                                 auto id = read_nullable_safe_integer(value);
                                 if (!id) return std::unexpected(std::move(id.error()));
                                 (field == 0 ? args.src : args.dst) = *id;
                                 return {};
                               }
                               case 2: {
                                 auto kind = read_nullable_string(value);
                                 if (!kind) return std::unexpected(std::move(kind.error()));
                                 args.kind = std::move(*kind);
                                 return {};
                               }
                               case 3: {
                                 auto cursor = read_cursor(value);
                                 if (!cursor) return std::unexpected(std::move(cursor.error()));
                                 args.after = std::move(*cursor);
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

// Returns the first refusal's text, or nothing when the arguments pass. The order is fixed: filter
// ids, page limit, filter kind, then the cursor's ids and its kind, so a request with several
// faults gets one predictable message.
std::optional<std::string> validate_edges_arguments(const EdgesArgs& args) {
  if ((args.src && *args.src < 1) || (args.dst && *args.dst < 1)) {
    return "edge endpoint ids must be positive integers";
  }
  // Tested here because list_page derives its read size from the limit.
  if (auto refused = check_page_limit(args.limit, kEdgesPageBound)) return refused;
  if (args.kind && !mem::parse_edge_kind(*args.kind)) {
    return fmt::format("unknown edge kind '{}'", *args.kind);
  }
  if (args.after) {
    if (args.after->src < 1 || args.after->dst < 1) {
      return "edge cursor endpoint ids must be positive integers";
    }
    // The cursor's kind is tested by itself, since list_page hands it to the engine as text
    // without parsing it.
    if (!mem::parse_edge_kind(args.after->kind)) {
      return fmt::format("unknown edge kind '{}'", args.after->kind);
    }
  }
  return std::nullopt;
}

// Writes the kind by its name, the form that read_cursor accepts, so the result can come back
// unchanged as after.
JsonTree cursor_json(const mem::EdgeRecord& edge) {
  return object({{"src", integer(edge.src_id)},
                 {"dst", integer(edge.dst_id)},
                 {"kind", text(mem::edge_kind_name(edge.kind))}});
}

// One page: limit + 1 edges asked for, the extra one only telling that more follow;
// the kept evidence charged to the response budget before anything is returned.
std::expected<JsonTree, ToolError> list_page(mem::MemoryEngine& engine, const std::string& region,
                                             EdgesArgs args) {
  mem::EdgeQuery query;
  if (args.src) query.src = mem::IdFilter::one(*args.src);
  if (args.dst) query.dst = mem::IdFilter::one(*args.dst);
  // Relies on validate_edges_arguments having accepted the name: the result of the parse is not
  // tested again.
  if (args.kind) query.kind = mem::parse_edge_kind(*args.kind);
  if (args.after) query.after = mem::EdgeCursor{args.after->src, args.after->dst, args.after->kind};
  query.limit = page_read_size(args.limit);
  auto edges = mem::list_edges(engine, region, query);
  if (!edges) return std::unexpected(engine_tool_error(std::move(edges.error())));
  // end_page has to run before the charge and before back() is used. With a limit of 50, up to 51
  // edges are read; the cursor must name the last edge of the page, because the next page starts
  // after it, and naming the extra one would skip it. back() is reached only if more edges follow,
  // so an empty list is not asked for its last element.
  JsonTree next_after =
      end_page(*edges, args.limit) ? cursor_json(edges->back()) : JsonTree::null();
  // The charge wipes the evidence itself when it fails, so returning the error is enough.
  if (auto charged = charge_edge_evidence(*edges); !charged) {
    return std::unexpected(std::move(charged.error()));
  }
  // Both members are present on each page; a null next_after tells the caller that the listing is
  // done.
  return moved_object(Member{"edges", edge_json_list(*edges)},
                      Member{"next_after", std::move(next_after)});
}

// Used for the input's after and the output's next_after alike, so a returned cursor fits the
// schema of the next request.
JsonTree edge_cursor_schema() {
  return closed_object(
      object({{"src", positive_id()},
              {"dst", positive_id()},
              {"kind", object({{"type", text("string")}, {"enum", edge_kind_enum()}})}}),
      {"src", "dst", "kind"});
}

// The empty list at the end marks no property as required, in line with read_edges_arguments,
// which has a default for each.
JsonTree edges_input_schema() {
  return closed_object(
      object({{"src", nullable(positive_id())},
              {"dst", nullable(positive_id())},
              {"kind", nullable(object({{"type", text("string")},
                                        {"enum", edge_kind_enum()},
                                        {"description", text("edge kind")}}))},
              {"after", nullable(edge_cursor_schema())},
              {"limit", page_limit_schema(kEdgesPageBound, "maximum edges (default 50)")}}),
      {});
}

// next_after is required though nullable: the last page carries an explicit null, as list_page
// writes it.
JsonTree edges_output_schema() {
  return closed_object(
      object({{"edges", object({{"type", text("array")}, {"items", edge_schema()}})},
              {"next_after", nullable(edge_cursor_schema())}}),
      {"edges", "next_after"});
}

}  // namespace

// Ties the three steps together through EdgesArgs: read produces it, validate inspects it, and run
// takes it by value. The steps lean on one another, since list_page uses the limit and the kind
// names without testing them itself.
std::unique_ptr<Tool> make_mem_edges() {
  return make_reading_tool(
      ReadingToolText{.name = "mem_edges",
                      .description = kEdgesDescription,
                      .annotations = kListingAnnotations,
                      .input_schema = edges_input_schema,
                      .output_schema = edges_output_schema,
                      .linked_member = ""},
      ReadingToolSteps<EdgesArgs>{
          .read = read_edges_arguments, .validate = validate_edges_arguments, .run = list_page});
}

}  // namespace keldorn::mcp
