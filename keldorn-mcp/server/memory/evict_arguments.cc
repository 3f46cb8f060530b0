/*
 * Reads the arguments of an eviction into a policy variant and then tests the chosen policy's
 * values. The tag becomes an index, and that index selects the allowed field names, the empty
 * variant to fill and the way each field is read. Reading settles shape and type;
 * validate_evict_args judges ranges afterwards on the finished record.
 */
#include "keldorn-mcp/server/memory/evict_arguments.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "keldorn-mcp/server/tool/tool_checks.h"

namespace keldorn::mcp {

namespace {

// The index in this list is the policy number in all three switches below. Reordering or inserting
// a name means renumbering variant_fields, read_variant_field and empty_policy together.
constexpr std::array<std::string_view, 6> kPolicies = {
    "stale", "lru", "expired", "low_importance", "purge_region", "predicate_match"};

// The fields of each variant, in declaration order, indexed like kPolicies.
std::span<const std::string_view> variant_fields(std::size_t policy) {
  // These arrays are static because the function returns a span over them, which must stay valid
  // after the call.
  static constexpr std::array<std::string_view, 1> kStale = {"older_than_micros"};
  static constexpr std::array<std::string_view, 1> kLru = {"keep_fraction"};
  static constexpr std::array<std::string_view, 2> kLow = {"importance_threshold",
                                                           "confidence_threshold"};
  static constexpr std::array<std::string_view, 1> kPurge = {"confirm_region"};
  static constexpr std::array<std::string_view, 1> kPredicate = {"predicate"};
  switch (policy) {
    case 0:
      return kStale;
    case 1:
      return kLru;
    case 3:
      return kLow;
    case 4:
      return kPurge;
    case 5:
      return kPredicate;
    // Policy 2, expired, has no fields of its own, so a property beside its tag is reported as
    // unknown.
    default:
      return {};
  }
}

ArgumentResult<std::size_t> read_policy_tag(const JsonTree& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "variant identifier"));
  for (std::size_t i = 0; i < kPolicies.size(); ++i) {
    if (kPolicies[i] == value.as_string()) return i;
  }
  return std::unexpected(fmt::format(
      "unknown variant `{}`, expected one of `stale`, `lru`, `expired`, `low_importance`, "
      "`purge_region`, `predicate_match`",
      value.as_string()));
}

ArgumentResult<float> read_real(const JsonTree& value) {
  return read_f32(value, ValueDescription::Typed);
}

// Reads one field of the variant into `args`.
ArgumentResult<void> read_variant_field(std::size_t policy, std::size_t field,
                                        const JsonTree& value, EvictArgs& args) {
  switch (policy) {
    case 0: {
      auto micros = read_safe_integer(value);
      if (!micros) return std::unexpected(std::move(micros.error()));
      // std::get throws if the variant holds another type. It holds the right one because
      // args.policy was built by empty_policy from the same policy number.
      std::get<mem::StalePolicy>(args.policy).older_than_micros = *micros;
      return {};
    }
    case 1: {
      auto keep = read_real(value);
      if (!keep) return std::unexpected(std::move(keep.error()));
      std::get<mem::LruPolicy>(args.policy).keep_fraction = *keep;
      return {};
    }
    case 3: {
      auto threshold = read_real(value);
      if (!threshold) return std::unexpected(std::move(threshold.error()));
      auto& low = std::get<mem::LowImportancePolicy>(args.policy);
      (field == 0 ? low.importance_threshold : low.confidence_threshold) = *threshold;
      return {};
    }
    case 4: {
      auto confirm = read_string(value, ValueDescription::Typed);
      if (!confirm) return std::unexpected(std::move(confirm.error()));
      // The confirmation goes into the record itself, not into the policy, which has no part in
      // carrying it.
      args.confirm_region = std::move(*confirm);
      return {};
    }
    // Reached by policy 5 alone: policy 2 has no field names, so none of its properties gets this
    // far.
    default:
      if (!value.is_object())
        return std::unexpected(invalid_type(value, "a map", ValueDescription::Typed));
      std::get<mem::PredicateMatchPolicy>(args.policy).predicate = value;
      return {};
  }
}

// Creates the alternative that read_variant_field will fill; its numbering has to match kPolicies.
mem::EvictPolicy empty_policy(std::size_t policy) {
  switch (policy) {
    case 0:
      return mem::StalePolicy{};
    case 1:
      return mem::LruPolicy{};
    case 2:
      return mem::ExpiredPolicy{};
    case 3:
      return mem::LowImportancePolicy{};
    case 4:
      return mem::PurgeRegionPolicy{};
    default:
      return mem::PredicateMatchPolicy{};
  }
}

}  // namespace

// The tag may stand anywhere in the object: for {"keep_fraction": 0.5, "policy": "lru"} the first
// pass sets keep_fraction aside and finds policy 1, and the second reads 0.5 into the LruPolicy.
ArgumentResult<EvictArgs> read_evict_args(const JsonTree& arguments) {
  std::optional<std::size_t> policy;
  std::vector<const sql::JsonMember*> held;
  for (const sql::JsonMember& property : arguments.members()) {
    if (property.key != "policy") {
      // Held as pointers into the arguments, which outlive this call; no values are copied.
      held.push_back(&property);
      continue;
    }
    auto tag = read_policy_tag(property.value);
    if (!tag) return std::unexpected(std::move(tag.error()));
    // If the tag is repeated, the last one decides, though an unknown name in an earlier one
    // already fails the read.
    policy = *tag;
  }
  if (!policy) return std::unexpected(missing_field("policy"));
  EvictArgs args{empty_policy(*policy), {}};
  const std::span<const std::string_view> fields = variant_fields(*policy);
  std::vector<bool> seen(fields.size(), false);
  for (const sql::JsonMember* property : held) {
    std::size_t field = 0;
    while (field < fields.size() && fields[field] != property->key) ++field;
    // Unknown and badly typed fields are reported in the order they were sent, before a missing
    // field is looked for.
    if (field == fields.size()) return std::unexpected(unknown_field(property->key, fields));
    if (auto read = read_variant_field(*policy, field, property->value, args); !read) {
      return std::unexpected(std::move(read.error()));
    }
    seen[field] = true;
  }
  // Each field of the chosen variant is required; the first missing one in declaration order is
  // named.
  for (std::size_t field = 0; field < fields.size(); ++field) {
    if (!seen[field]) return std::unexpected(missing_field(fields[field]));
  }
  return args;
}

// One overload per policy, so a policy type added to the variant does not compile here until it
// gets its own test.
std::expected<void, ToolError> validate_evict_args(const EvictArgs& args) {
  struct Test {
    std::optional<std::string_view> operator()(const mem::StalePolicy& p) const {
      if (p.older_than_micros > 0) return std::nullopt;
      return "older_than_micros must be positive";
    }
    std::optional<std::string_view> operator()(const mem::LruPolicy& p) const {
      // A fraction of 1 passes and 0 is refused; the finite test also turns away NaN.
      if (std::isfinite(p.keep_fraction) && p.keep_fraction > 0 && p.keep_fraction <= 1) {
        return std::nullopt;
      }
      return "keep_fraction must be finite and greater than 0 through 1";
    }
    std::optional<std::string_view> operator()(const mem::ExpiredPolicy&) const {
      return std::nullopt;
    }
    std::optional<std::string_view> operator()(const mem::LowImportancePolicy& p) const {
      // The importance threshold has no range, just finiteness, while the confidence threshold
      // must lie within 0 to 1, both ends included.
      if (std::isfinite(p.importance_threshold) && std::isfinite(p.confidence_threshold) &&
          p.confidence_threshold >= 0 && p.confidence_threshold <= 1) {
        return std::nullopt;
      }
      return "thresholds must be finite and confidence_threshold must be between 0 and 1";
    }
    std::optional<std::string_view> operator()(const mem::PurgeRegionPolicy&) const {
      return std::nullopt;
    }
    std::optional<std::string_view> operator()(const mem::PredicateMatchPolicy& p) const {
      // An empty object is a well-formed predicate to the reader and is refused here.
      if (!p.predicate.members().empty()) return std::nullopt;
      return "predicate must contain at least one property";
    }
  };
  if (auto refusal = std::visit(Test{}, args.policy)) {
    return std::unexpected(invalid_arguments(std::string(*refusal)));
  }
  return {};
}

}  // namespace keldorn::mcp
