// mem_evict: forgets the atoms of the configured region that one of six policies
// selects; purge_region also erases immutable atoms behind a server opt-in.

#include "keldorn-mcp/server/memory/evict_arguments.h"
#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/writing_tool.h"
#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/engine_tool_error.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-mcp/server/tool/tool_checks.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

// Turns one JSON request into a single mem::evict call and answers with the number of atoms
// removed. The input schema has one branch per policy, since the policies take different
// arguments, and call reads and checks those arguments again for itself. Control in call runs from
// parsing through validation and the purge_region gate to the engine, and a failure at any stage
// returns a ToolError at once. No erasure is therefore attempted until every earlier check has
// passed.
constexpr std::string_view kEvictDescription =
    "Selectively forget atoms in the configured region. On an encrypted region this is "
    "irreversible cryptographic erasure. `purge_region` also erases immutable atoms and "
    "requires both a server opt-in and exact region confirmation.";

// One branch of the oneOf: the policy's tag as a const, its own properties, and the
// required list (the tag first).
JsonTree policy_branch(std::string_view tag, JsonTree properties,
                       std::initializer_list<std::string_view> required) {
  properties.insert("policy", object({{"const", text(tag)}}));
  // The list is put together here because it joins the tag with names that differ per policy. For
  // "stale" it becomes ["policy", "older_than_micros"], and for "expired", which takes no
  // arguments, just ["policy"].
  JsonTree::Array names{text("policy")};
  for (std::string_view name : required) names.push_back(text(name));
  JsonTree branch = closed_object(std::move(properties), {});
  branch.insert("required", JsonTree::array(std::move(names)));
  return branch;
}

// The argument is the schema keyword for the lower end, not a number. With "exclusiveMinimum" the
// range is above 0 up to 1, so keep_fraction cannot be 0; with "minimum" it includes 0, so a
// confidence_threshold of 0 is allowed.
JsonTree unit_interval(std::string_view lower) {
  return object(
      {{"type", text("number")}, {std::string(lower), integer(0)}, {"maximum", integer(1)}});
}

// The branches carry different constants under "policy", so a request can match at most one of
// them, as oneOf demands. A new policy needs its own tag here as well as support in
// read_evict_args and validate_evict_args.
JsonTree evict_input_schema() {
  return object(
      {{"type", text("object")},
       {"oneOf",
        array(
            {policy_branch(
                 "stale",
                 object({{"older_than_micros", object({{"type", text("integer")},
                                                       {"minimum", integer(1)},
                                                       {"maximum", integer(kMaxSafeInteger)}})}}),
                 {"older_than_micros"}),
             policy_branch("lru", object({{"keep_fraction", unit_interval("exclusiveMinimum")}}),
                           {"keep_fraction"}),
             policy_branch("expired", object({}), {}),
             policy_branch("low_importance",
                           object({{"importance_threshold", finite_real()},
                                   {"confidence_threshold", unit_interval("minimum")}}),
                           {"importance_threshold", "confidence_threshold"}),
             policy_branch("purge_region",
                           object({{"confirm_region",
                                    object({{"type", text("string")},
                                            {"minLength", integer(1)},
                                            {"description",
                                             text("must exactly equal the configured region")}})}}),
                           {"confirm_region"}),
             policy_branch("predicate_match",
                           object({{"predicate", object({{"type", text("object")},
                                                         {"minProperties", integer(1)}})}}),
                           {"predicate"})})}});
}

JsonTree evict_output_schema() {
  return closed_object(
      object({{"removed", object({{"type", text("integer")}, {"minimum", integer(0)}})}}),
      {"removed"});
}

class MemEvict final : public WritingTool {
 public:
  std::string_view name() const override { return "mem_evict"; }

  ToolDefinition definition() const override {
    return writing_tool_definition("mem_evict", kEvictDescription, kChangingAnnotations,
                                   evict_input_schema(), evict_output_schema());
  }

  std::expected<JsonTree, ToolError> call(const ToolContext& context,
                                          JsonTree arguments) const override {
    auto args = read_evict_args(arguments);
    if (!args) return std::unexpected(invalid_arguments(std::move(args.error())));
    if (auto valid = validate_evict_args(*args); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    // The gate covers purge_region alone. The server opt-in is tested before the confirmation, so
    // while the option is off the answer is the same whether or not confirm_region matches.
    if (std::holds_alternative<mem::PurgeRegionPolicy>(args->policy)) {
      if (!context.allow_protected_memory_erasure) {
        return std::unexpected(invalid_arguments(
            "purge_region is disabled; restart with --allow-protected-memory-erasure"));
      }
      // The refusal names no region, so a wrong guess teaches the caller nothing.
      if (args->confirm_region != context.region) {
        // The comparison above neither trims nor folds case, so "Notes" does not confirm a region
        // called "notes".
        return std::unexpected(invalid_arguments(
            "confirm_region must exactly equal the name of the protected region"));
      }
    }
    if (!context.engine) return std::unexpected(no_engine());
    // The handle is kept in a local because mem::evict receives only the raw pointer from
    // flag.get(); the local must outlive that call.
    auto flag = context.engine->database().current_cancellation();
    auto removed = mem::evict(*context.engine, context.region, args->policy, flag.get());
    if (!removed) return std::unexpected(engine_tool_error(std::move(removed.error())));
    // The count goes over as decimal text, so no narrowing cast is needed, and a run that matched
    // nothing reports 0 as a normal result.
    return object({{"removed", JsonTree::number(std::to_string(*removed))}});
  }
};

}  // namespace

std::unique_ptr<Tool> make_mem_evict() {
  return std::make_unique<MemEvict>();
}

}  // namespace keldorn::mcp
