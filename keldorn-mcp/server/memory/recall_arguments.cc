/*
 * Turns the JSON arguments of a recall into a RecallArgs and then checks the values in it. Reading
 * settles types and presence: read_members hands each known member to a lambda by its index in a
 * field table, and the lambda stores it or returns the error that ends the read. Validation runs
 * on the finished record and settles ranges, blanks, duplicates and edge kind names. Members left
 * out keep the defaults of RecallArgs, except the query, which must be present.
 */
#include "keldorn-mcp/server/memory/recall_arguments.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <unordered_set>

#include "keldorn-mcp/server/tool/tool_checks.h"
#include "keldorn-mem/records/edge_kind.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::mcp {

namespace {

// The position of a name here is the case number in read_recall_arguments, so a name moved or
// inserted means renumbering the switch and the index tests inside its shared cases.
constexpr std::array<std::string_view, 10> kRecallFields = {"query",       "k",
                                                            "kinds",       "payload_filter",
                                                            "graph_depth", "graph_edge_kinds",
                                                            "weights",     "include_superseded",
                                                            "provenance",  "attest"};

// This order serves four uses at once: the index in weight_slot, the element order when weights
// come as an array, the `seen` flags, and the names in the finite check's messages.
constexpr std::array<std::string_view, 4> kWeightFields = {"semantic", "keyword", "recency",
                                                           "importance"};

float& weight_slot(FusionWeightsArgs& weights, std::size_t index) {
  switch (index) {
    case 0:
      return weights.semantic;
    case 1:
      return weights.keyword;
    case 2:
      return weights.recency;
    default:
      return weights.importance;
  }
}

// Accepts the weights as null, as an array of exactly four numbers, or as an object with all four
// names. Null gives an empty optional, which is a success and not an error.
ArgumentResult<std::optional<FusionWeightsArgs>> read_weights(const JsonTree& value) {
  if (value.is_null()) return std::optional<FusionWeightsArgs>();
  FusionWeightsArgs weights;
  if (value.is_array()) {
    const JsonTree::Array& elements = value.as_array();
    // Reading stops at four elements, and the length is judged only afterwards. A bad element
    // among the first four is therefore reported ahead of a wrong length: for two elements with
    // the second unreadable, the caller gets the second element's error, not "invalid length 2".
    std::size_t read = std::min(elements.size(), kWeightFields.size());
    for (std::size_t i = 0; i < read; ++i) {
      auto weight = read_f32(elements[i]);
      if (!weight) return std::unexpected(std::move(weight.error()));
      weight_slot(weights, i) = *weight;
    }
    if (elements.size() < kWeightFields.size()) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct FusionWeightsArgs with 4 elements", elements.size()));
    }
    // Five elements get here after the first four were read; the fifth is never looked at, only
    // counted.
    if (elements.size() > kWeightFields.size()) {
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", elements.size()));
    }
    return weights;
  }
  if (!value.is_object()) {
    return std::unexpected(invalid_type(value, "struct FusionWeightsArgs"));
  }
  // A weight left out would otherwise pass as its default of 0, so presence is tracked apart from
  // the values.
  std::array<bool, 4> seen{};
  auto read = read_members(value, kWeightFields,
                           [&](std::size_t field, const JsonTree& member) -> ArgumentResult<void> {
                             auto weight = read_f32(member);
                             if (!weight) return std::unexpected(std::move(weight.error()));
                             weight_slot(weights, field) = *weight;
                             seen[field] = true;
                             return {};
                           });
  if (!read) return std::unexpected(std::move(read.error()));
  // With several weights missing, the first in table order is named: an object holding only
  // "keyword" is refused for "semantic".
  for (std::size_t i = 0; i < kWeightFields.size(); ++i) {
    if (!seen[i]) return std::unexpected(missing_field(kWeightFields[i]));
  }
  return weights;
}

}  // namespace

ArgumentResult<RecallArgs> read_recall_arguments(const JsonTree& arguments) {
  RecallArgs args;
  // Tells an absent query from an empty one: absence is refused at the end of this function, while
  // an empty text is left to validate_recall_arguments.
  bool have_query = false;
  auto read = read_members(arguments, kRecallFields,
                           [&](std::size_t field, const JsonTree& value) -> ArgumentResult<void> {
                             switch (field) {
                               case 0: {
                                 auto query = read_string(value);
                                 if (!query) return std::unexpected(std::move(query.error()));
                                 args.query = std::move(*query);
                                 have_query = true;
                                 return {};
                               }
                               // Both counts are read alike, and their ranges are left to
                               // validation; the index alone picks the target, 1 for k and 4 for
                               // graph_depth.
                               case 1:
                               case 4: {
                                 auto count = read_u32(value);
                                 if (!count) return std::unexpected(std::move(count.error()));
                                 (field == 1 ? args.k : args.graph_depth) = *count;
                                 return {};
                               }
                               case 2:
                               case 5: {
                                 auto list = read_string_list(value);
                                 if (!list) return std::unexpected(std::move(list.error()));
                                 (field == 2 ? args.kinds : args.graph_edge_kinds) =
                                     std::move(*list);
                                 return {};
                               }
                               case 3:
                                 // A null filter counts as no filter, so payload_filter stays
                                 // empty; anything else must be an object and is stored whole,
                                 // with its contents unchecked here.
                                 if (value.is_null()) return {};
                                 if (!value.is_object())
                                   return std::unexpected(invalid_type(value, "a map"));
                                 args.payload_filter = value;
                                 return {};
                               case 6: {
                                 auto weights = read_weights(value);
                                 if (!weights) return std::unexpected(std::move(weights.error()));
                                 // Copies the inner optional, so "weights": null leaves
                                 // args.weights empty, just as if the member were absent.
                                 args.weights = *weights;
                                 return {};
                               }
                               // Takes the three flags, indexes 7 to 9. A new name added to the
                               // end of kRecallFields would land here too and be written to
                               // attest, so it needs a case of its own.
                               default: {
                                 auto flag = read_bool(value);
                                 if (!flag) return std::unexpected(std::move(flag.error()));
                                 (field == 7   ? args.include_superseded
                                  : field == 8 ? args.provenance
                                               : args.attest) = *flag;
                                 return {};
                               }
                             }
                           });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!have_query) return std::unexpected(missing_field("query"));
  return args;
}

// The order of the checks decides which message a request with several faults gets, since the
// first failure returns.
std::optional<std::string> validate_recall_arguments(const RecallArgs& args) {
  if (sql::parser::is_blank(args.query)) return "query must not be empty";
  if (args.k < 1 || args.k > 100) return "k must be between 1 and 100";
  // A depth of 0, the default, passes; 8 is the largest accepted.
  if (args.graph_depth > 8) return "graph_depth must be at most 8";
  if (args.kinds.size() > 100) return "kinds must contain at most 100 entries";
  for (const std::string& kind : args.kinds) {
    if (sql::parser::is_blank(kind)) return "kinds must not contain empty strings";
  }
  // The set holds views into the strings of args, which outlive it. Its size falls short of the
  // list's when a kind repeats: "a", "b", "a" gives 2 against 3. Repeats are refused before names
  // are looked up, so an unknown kind given twice is reported as a duplicate.
  std::unordered_set<std::string_view> distinct(args.graph_edge_kinds.begin(),
                                                args.graph_edge_kinds.end());
  if (distinct.size() != args.graph_edge_kinds.size()) {
    return "graph_edge_kinds must not contain duplicates";
  }
  for (const std::string& kind : args.graph_edge_kinds) {
    if (!mem::parse_edge_kind(kind)) return fmt::format("unknown edge kind '{}'", kind);
  }
  if (args.weights) {
    const FusionWeightsArgs& w = *args.weights;
    // Must follow the order of kWeightFields, or the message would name the wrong weight. Only
    // infinities and NaN are refused; zero and negative weights pass.
    const std::array<float, 4> values = {w.semantic, w.keyword, w.recency, w.importance};
    for (std::size_t i = 0; i < kWeightFields.size(); ++i) {
      if (!std::isfinite(values[i])) {
        return fmt::format("weights.{} must be finite", kWeightFields[i]);
      }
    }
  }
  return std::nullopt;
}

}  // namespace keldorn::mcp
