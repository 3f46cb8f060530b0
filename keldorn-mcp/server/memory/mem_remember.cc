// mem_remember: stores one atom, with an optional idempotency key and derived_from
// provenance to source atoms in the same transaction.

#include "keldorn-mcp/server/memory/atom_input.h"
#include "keldorn-mcp/server/memory/atom_input_schema.h"
#include "keldorn-mcp/server/memory/atom_size_limits.h"
#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/writing_tool.h"
#include "keldorn-mcp/server/tool/engine_tool_error.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-mcp/server/tool/tool_checks.h"
#include "keldorn-mem/writes/remember.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

constexpr std::string_view kRememberDescription =
    "Store a memory for later recall. An idempotency key makes retries atomic and rejects "
    "changed inputs; optional source ids create derived_from provenance in the same "
    "transaction.";

// Extends the common atom schema with the three properties that belong to this tool, then closes
// it, so a property has to be added before closed_object to be accepted.
JsonTree remember_input_schema() {
  JsonTree properties = atom_input_schema();
  properties.insert("idempotency_key",
                    nullable(object({{"type", text("string")},
                                     {"minLength", integer(1)},
                                     {"maxLength", integer(256)},
                                     {"description", text("stable retry key; changed inputs with "
                                                          "the same key are rejected")}})));
  properties.insert(
      "sources",
      object({{"type", text("array")},
              {"maxItems", integer(1000)},
              {"uniqueItems", boolean(true)},
              {"items", positive_id()},
              {"description", text("source atom ids recorded atomically as derived_from edges")}}));
  properties.insert(
      "evidence",
      object({{"description", text("untrusted evidence stored on each derived_from edge")}}));
  JsonTree schema = closed_object(std::move(properties), {"text"});
  // Applies when evidence is present and not null. The required list is needed because a
  // "properties" test also passes when the member is absent, which would demand sources of every
  // request.
  schema.insert(
      "if", object({{"properties",
                     object({{"evidence", object({{"not", object({{"type", text("null")}})}})}})},
                    {"required", texts({"evidence"})}}));
  // Both parts are needed: one demands that sources be present, the other that it hold at least
  // one id. The call method enforces the same rule itself.
  schema.insert(
      "then", object({{"required", texts({"sources"})},
                      {"properties", object({{"sources", object({{"minItems", integer(1)}})}})}}));
  return schema;
}

JsonTree remember_output_schema() {
  return closed_object(object({{"id", positive_id()},
                               {"status", object({{"const", text("stored")}})},
                               {"inserted", object({{"type", text("boolean")}})}}),
                       {"id", "status", "inserted"});
}

// An absent evidence or idempotency key and an explicit null both end up as an empty optional, and
// absent sources as an empty list, so later steps have one case to handle.
struct RememberArgs {
  AtomInput atom;
  std::optional<std::string> idempotency_key;
  std::vector<std::int64_t> sources;
  std::optional<JsonTree> evidence;
};

// The own properties first, in name order, then the atom's, then what is left.
ArgumentResult<RememberArgs> read_remember_args(const JsonTree& arguments) {
  RememberArgs args;
  // Holds pointers to members of the arguments, so that tree has to outlive the reading of the
  // atom below.
  SetAsideProperties set_aside;
  for (const sql::JsonMember& property : arguments.members()) {
    const JsonTree& value = property.value;
    if (property.key == "evidence") {
      if (!value.is_null()) args.evidence = value;
    } else if (property.key == "idempotency_key") {
      if (value.is_null()) continue;
      auto key = read_string(value, ValueDescription::Typed);
      if (!key) return std::unexpected(std::move(key.error()));
      args.idempotency_key = std::move(*key);
    } else if (property.key == "sources") {
      auto sources = read_safe_integer_list(value);
      if (!sources) return std::unexpected(std::move(sources.error()));
      args.sources = std::move(*sources);
    } else {
      set_aside.push_back(&property);
    }
  }
  // Has to come before the refusal of unknown properties. At this point the list still holds the
  // atom's own properties, and refusing first would reject those as well.
  auto atom = read_atom_input(set_aside);
  if (!atom) return std::unexpected(std::move(atom.error()));
  if (auto unknown = refuse_unknown_properties(set_aside); !unknown) {
    return std::unexpected(std::move(unknown.error()));
  }
  args.atom = std::move(*atom);
  return args;
}

// Shared by both write paths, so a plain and an idempotent store answer in the same shape.
JsonTree stored(std::int64_t id, bool inserted) {
  return object({{"id", integer(id)}, {"inserted", boolean(inserted)}, {"status", text("stored")}});
}

// Checks everything that can be judged from the request before it writes: the source ids, the key,
// the atom and then the sizes. One of two engine calls follows, depending on whether a key was
// given. Each takes the atom, its sources and the evidence together, so the edges are not a
// separate step here.
class MemRemember final : public WritingTool {
 public:
  std::string_view name() const override { return "mem_remember"; }

  ToolDefinition definition() const override {
    return writing_tool_definition("mem_remember", kRememberDescription, kAddingAnnotations,
                                   remember_input_schema(), remember_output_schema());
  }

  std::expected<JsonTree, ToolError> call(const ToolContext& context,
                                          JsonTree arguments) const override {
    auto args = read_remember_args(arguments);
    if (!args) return std::unexpected(invalid_arguments(std::move(args.error())));
    if (!args->sources.empty()) {
      if (auto valid = validate_atom_ids(args->sources); !valid) {
        return std::unexpected(std::move(valid.error()));
      }
    } else if (args->evidence) {
      // Evidence is stored on the derived_from edges, so without a source there is no edge to hold
      // it.
      return std::unexpected(invalid_arguments("evidence requires at least one source atom"));
    }
    if (args->idempotency_key) {
      if (auto valid = validate_idempotency_key(*args->idempotency_key); !valid) {
        return std::unexpected(std::move(valid.error()));
      }
    }
    if (auto valid = validate_atom_input(args->atom); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    // Runs while the atom is still in args, since building the request below moves it out.
    if (auto fits = AtomRoom(context).check_new_atom(args->atom); !fits) {
      return std::unexpected(std::move(fits.error()));
    }
    if (args->evidence) {
      if (auto fits = check_evidence_size(*args->evidence); !fits) {
        return std::unexpected(std::move(fits.error()));
      }
    }
    if (!context.engine) return std::unexpected(no_engine());
    mem::AtomInput request = remember_request(std::move(args->atom));
    // Points into args, with null meaning no evidence, so args has to stay in place until the
    // engine call returns.
    const JsonTree* evidence = args->evidence ? &*args->evidence : nullptr;
    if (!args->idempotency_key) {
      auto id = mem::remember(*context.engine, context.region, std::move(request), args->sources,
                              evidence);
      if (!id) return std::unexpected(engine_tool_error(std::move(id.error())));
      // Without a key there is no earlier store to match, so a success is reported as an
      // insertion. Sending the same text twice this way reports true both times.
      return stored(*id, true);
    }
    auto outcome = mem::remember_idempotent(*context.engine, context.region, std::move(request),
                                            args->sources, evidence, *args->idempotency_key);
    if (!outcome) return std::unexpected(engine_tool_error(std::move(outcome.error())));
    // With a key the engine decides both values, so a retry can be answered with the id of the
    // atom stored before and inserted false.
    return stored(outcome->id, outcome->inserted);
  }
};

}  // namespace

std::unique_ptr<Tool> make_mem_remember() {
  return std::make_unique<MemRemember>();
}

}  // namespace keldorn::mcp
