/*
 * Reads the JSON arguments that name one edge into a typed record. A first pass converts each
 * member and notes which required ones came; the checks on values follow once the whole object has
 * been read. Both tools share this path and differ in how many field names they offer to it.
 */
#include "keldorn-mcp/server/memory/edge_arguments.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <span>

#include "keldorn-mcp/server/tool/tool_checks.h"

namespace keldorn::mcp {

namespace {

// The index in this list is the field number that the callback below tests. The required fields
// must stay in front, since unlinking takes the first three names as its whole list.
constexpr std::array<std::string_view, 5> kLinkFields = {"src", "dst", "kind", "weight",
                                                         "evidence"};
constexpr std::size_t kRequiredFields = 3;

}  // namespace

std::expected<EdgeArgs, ToolError> read_edge_arguments(const JsonTree& arguments,
                                                       EdgeFields fields) {
  const std::span<const std::string_view> names =
      fields == EdgeFields::Link ? std::span(kLinkFields)
                                 : std::span(kLinkFields).first(kRequiredFields);
  EdgeArgs args;
  std::string kind_name;
  // Covers the required fields alone; weight and evidence may be absent and then keep the record's
  // defaults.
  std::array<bool, kRequiredFields> seen{};
  auto read = read_members(arguments, names,
                           [&](std::size_t field, const JsonTree& value) -> ArgumentResult<void> {
                             if (field < 2) {
                               auto id = read_safe_integer(value);
                               if (!id) return std::unexpected(std::move(id.error()));
                               (field == 0 ? args.src : args.dst) = *id;
                             } else if (field == 2) {
                               auto kind = read_string(value);
                               if (!kind) return std::unexpected(std::move(kind.error()));
                               // Kept as text and parsed last: for src 0 with an unknown kind the
                               // caller hears about the ids, not the kind.
                               kind_name = std::move(*kind);
                             } else if (field == 3) {
                               auto weight = read_f32(value);
                               if (!weight) return std::unexpected(std::move(weight.error()));
                               args.weight = *weight;
                             } else if (!value.is_null()) {
                               // A null evidence is dropped here, so it ends up the same as none
                               // at all.
                               args.evidence = value;
                             }
                             // Fields 3 and 4 have no slot in seen, so the bound keeps them from
                             // writing past its end.
                             if (field < kRequiredFields) seen[field] = true;
                             return {};
                           });
  if (!read) return std::unexpected(invalid_arguments(std::move(read.error())));
  for (std::size_t field = 0; field < seen.size(); ++field) {
    if (!seen[field]) return std::unexpected(invalid_arguments(missing_field(names[field])));
  }
  if (args.src < 1 || args.dst < 1) {
    return std::unexpected(invalid_arguments("src and dst must be positive integers"));
  }
  // When unlinking, the weight is still the default 1.0 and passes.
  if (!std::isfinite(args.weight)) {
    return std::unexpected(invalid_arguments("weight must be finite"));
  }
  auto kind = mem::parse_edge_kind(kind_name);
  if (!kind) {
    return std::unexpected(invalid_arguments(fmt::format("unknown edge kind '{}'", kind_name)));
  }
  args.kind = *kind;
  return args;
}

}  // namespace keldorn::mcp
