// mem_forget: forgets atoms by id and answers with an erasure receipt; on an encrypted
// region each atom's key is destroyed.

#include <array>

#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/writing_tool.h"
#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/engine_tool_error.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-mcp/server/tool/tool_checks.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/writes/forget.h"
#include "keldorn-mem/writes/forget_dependents.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

// Carries a list of atom ids through parsing, id validation and the force gate to one of two
// engine calls, then turns the engine's report into a receipt. The cascade flag picks the engine
// call, while force travels along to either one. check_protected_erasure has to run before the
// engine is reached, because it is the step here that ties force to the server opt-in and the
// confirmed region. receipt_json derives its fields from the ForgetReport and the constants below,
// without asking the engine again.
constexpr std::string_view kForgetDescription =
    "Forget specific atoms by id and return a verifiable erasure receipt. On an encrypted "
    "region this is irreversible cryptographic erasure (each atom's key is destroyed); on a "
    "plaintext region it is a logical delete (the receipt's cryptographicErasure is false). "
    "`cascade_dependents` also forgets every region-local atom derived from a target; an "
    "immutable atom anywhere in that closure refuses the whole cascade unless `force` is set. "
    "Without a cascade, immutable targets are skipped. `force` requires a server opt-in and "
    "exact region confirmation.";

JsonTree non_negative() {
  return object({{"type", text("integer")}, {"minimum", integer(0)}});
}

JsonTree forget_input_schema() {
  // Shared by the nullable confirm_region property and the stricter "then" clause, so both ask for
  // the same minimum length.
  JsonTree non_empty_string = object({{"type", text("string")}, {"minLength", integer(1)}});
  JsonTree schema = closed_object(
      object(
          {{"ids", object({{"type", text("array")},
                           {"items", positive_id()},
                           {"minItems", integer(1)},
                           {"maxItems", integer(kIdListLimit)},
                           {"uniqueItems", boolean(true)},
                           {"description", text("atom ids to forget")}})},
           {"force", described(typed("boolean"), "also forget immutable atoms (default false)")},
           {"cascade_dependents",
            described(typed("boolean"),
                      "also forget the reverse derived_from closure atomically (default false)")},
           {"confirm_region",
            nullable(described(non_empty_string,
                               "required with force; must equal the configured region"))}}),
      {"ids"});
  // "required" keeps the condition from matching when force is absent. "properties" alone is
  // satisfied by a missing member, so a plain request with only ids would otherwise be told to
  // supply confirm_region.
  schema.insert("if",
                object({{"properties", object({{"force", object({{"const", boolean(true)}})}})},
                        {"required", texts({"force"})}}));
  // The property is stated again because the main schema also permits null. With force set to
  // true, confirm_region must be present and a non-empty string; {"ids": [7], "force": true} fails
  // here, while {"ids": [7]} passes.
  schema.insert("then", object({{"required", texts({"confirm_region"})},
                                {"properties", object({{"confirm_region", non_empty_string}})}}));
  return schema;
}

// All ten members are required, so receipt_json has to fill each of them for plaintext regions
// too, using an empty string or 0 where there is no key.
JsonTree forget_output_schema() {
  JsonTree slot = closed_object(object({{"slot", non_negative()},
                                        {"atomId", positive_id()},
                                        {"oldGen", non_negative()},
                                        {"newGen", non_negative()}}),
                                {"slot", "atomId", "oldGen", "newGen"});
  return closed_object(
      object({{"cryptographicErasure", typed("boolean")},
              {"rowsDeleted", typed("integer")},
              {"erasedCount", typed("integer")},
              {"slotsErased", object({{"type", text("array")}, {"items", std::move(slot)}})},
              {"immutableSkipped", object({{"type", text("array")}, {"items", positive_id()}})},
              {"algorithm", typed("string")},
              {"wrappedKeySize", typed("integer")},
              {"fsync", typed("boolean")},
              {"readbackConfirmed", typed("boolean")},
              {"scopeCaveat", typed("string")}}),
      {"cryptographicErasure", "rowsDeleted", "erasedCount", "slotsErased", "immutableSkipped",
       "algorithm", "wrappedKeySize", "fsync", "readbackConfirmed", "scopeCaveat"});
}

// Sent with every receipt, whichever kind of region it concerns, which is why the text covers both
// encrypted and plaintext regions.
constexpr std::string_view kScopeCaveat =
    "Cryptographic erasure destroys the per-atom AES-256 key (AES-KW / RFC 3394 wrapped); the "
    "sealed ciphertext becomes computationally unrecoverable (NIST SP 800-88 cryptographic "
    "erase). This is logical-copy destruction, not physical-media destruction: storage "
    "wear-leveling may retain stale physical copies, and any external backup, replica, or "
    "escrowed key is out of scope. Plaintext regions are logically deleted only, not "
    "cryptographically erased.";

constexpr std::string_view kKeyWrapAlgorithm = "AES-256-KW(RFC3394)";
// RFC 3394 wrapping adds 8 bytes to the key it wraps, so a 32-byte AES-256 key takes 32 + 8 = 40
// bytes. It belongs with kKeyWrapAlgorithm: a different key length or wrapping method would change
// both.
constexpr std::int64_t kWrappedKeySize = 40;

// Both flags start as false, so a request that gives only ids neither cascades nor touches the
// force gate.
struct ForgetArgs {
  std::vector<std::int64_t> ids;
  bool force = false;
  bool cascade_dependents = false;
  std::optional<std::string> confirm_region;
};

ArgumentResult<ForgetArgs> read_forget_args(const JsonTree& arguments) {
  // The callback below switches on the position in this array, so the order of names and cases
  // must agree; "confirm_region" is handled by the default case.
  static constexpr std::array<std::string_view, 4> kFields = {"ids", "force", "cascade_dependents",
                                                              "confirm_region"};
  ForgetArgs args;
  // Separates a missing list from one that was sent but is empty. The first is reported as a
  // missing field, while the contents of the second are left to validate_atom_ids in call.
  bool have_ids = false;
  auto read = read_members(arguments, kFields,
                           [&](std::size_t field, const JsonTree& value) -> ArgumentResult<void> {
                             switch (field) {
                               case 0: {
                                 auto ids = read_safe_integer_list(value);
                                 if (!ids) return std::unexpected(std::move(ids.error()));
                                 args.ids = std::move(*ids);
                                 have_ids = true;
                                 return {};
                               }
                               // Both booleans go through one reader, and the field number decides
                               // which member receives the value.
                               case 1:
                               case 2: {
                                 auto flag = read_bool(value);
                                 if (!flag) return std::unexpected(std::move(flag.error()));
                                 (field == 1 ? args.force : args.cascade_dependents) = *flag;
                                 return {};
                               }
                               default: {
                                 // An explicit null counts as leaving the field out, so the
                                 // optional stays empty. That is enough without force, but
                                 // check_protected_erasure refuses it with force.
                                 if (value.is_null()) return {};
                                 auto region = read_string(value);
                                 if (!region) return std::unexpected(std::move(region.error()));
                                 args.confirm_region = std::move(*region);
                                 return {};
                               }
                             }
                           });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!have_ids) return std::unexpected(missing_field("ids"));
  return args;
}

// The refusal names no region, so a wrong guess teaches the caller nothing.
std::expected<void, ToolError> check_protected_erasure(const ToolContext& context,
                                                       const ForgetArgs& args) {
  // Without force there is nothing to confirm, so a confirm_region sent along is ignored even if
  // it names another region.
  if (!args.force) return {};
  if (!context.allow_protected_memory_erasure) {
    return std::unexpected(
        invalid_arguments("force is disabled; restart with --allow-protected-memory-erasure"));
  }
  // Presence is tested before the optional is dereferenced. A missing confirmation and a wrong one
  // give the same message, and the opt-in check above has already answered when the option is off.
  if (!args.confirm_region || *args.confirm_region != context.region) {
    return std::unexpected(
        invalid_arguments("confirm_region must exactly equal the name of the protected region"));
  }
  return {};
}

JsonTree integers(const std::vector<std::int64_t>& values) {
  JsonTree::Array out;
  out.reserve(values.size());
  for (std::int64_t value : values) out.push_back(integer(value));
  return JsonTree::array(std::move(out));
}

// Takes the whole unsigned 64-bit range by writing decimal text. A cast to a signed 64-bit integer
// would turn 2^63 into a negative number.
JsonTree unsigned_integer(std::uint64_t value) {
  return JsonTree::number(std::to_string(value));
}

JsonTree receipt_json(const mem::ForgetReport& report) {
  // One flag feeds both "fsync" and "readbackConfirmed", and it needs an encrypted region as well
  // as at least one erased slot. An encrypted region where two slots were erased reports true for
  // both fields; if its targets were all skipped as immutable and no slot was erased, both are
  // false.
  const bool flushed = report.encrypted && !report.erased_slots.empty();
  JsonTree::Array slots;
  slots.reserve(report.erased_slots.size());
  for (const mem::ErasedSlot& slot : report.erased_slots) {
    slots.push_back(object({{"atomId", integer(slot.atom_id)},
                            {"newGen", unsigned_integer(slot.new_generation)},
                            {"oldGen", unsigned_integer(slot.old_generation)},
                            {"slot", unsigned_integer(slot.slot)}}));
  }
  // "algorithm", "cryptographicErasure" and "wrappedKeySize" follow the kind of region, not the
  // number of atoms erased. "erasedCount" is the length of the slot list, so it agrees with
  // "slotsErased", whereas "rowsDeleted" is a separate figure from the report and need not be
  // equal to it.
  return object({{"algorithm", text(report.encrypted ? kKeyWrapAlgorithm : "")},
                 {"cryptographicErasure", boolean(report.encrypted)},
                 {"erasedCount", unsigned_integer(report.erased_slots.size())},
                 {"fsync", boolean(flushed)},
                 {"immutableSkipped", integers(report.immutable_skipped)},
                 {"readbackConfirmed", boolean(flushed)},
                 {"rowsDeleted", unsigned_integer(report.rows_deleted)},
                 {"scopeCaveat", text(kScopeCaveat)},
                 {"slotsErased", JsonTree::array(std::move(slots))},
                 {"wrappedKeySize", integer(report.encrypted ? kWrappedKeySize : 0)}});
}

class MemForget final : public WritingTool {
 public:
  std::string_view name() const override { return "mem_forget"; }

  ToolDefinition definition() const override {
    return writing_tool_definition("mem_forget", kForgetDescription, kRepeatableChangeAnnotations,
                                   forget_input_schema(), forget_output_schema());
  }

  std::expected<JsonTree, ToolError> call(const ToolContext& context,
                                          JsonTree arguments) const override {
    auto args = read_forget_args(arguments);
    if (!args) return std::unexpected(invalid_arguments(std::move(args.error())));
    // The ids are checked before the force gate, so a request with bad ids and a wrong
    // confirmation gets the error about the ids.
    if (auto valid = validate_atom_ids(args->ids); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    if (auto gate = check_protected_erasure(context, *args); !gate) {
      return std::unexpected(std::move(gate.error()));
    }
    if (!context.engine) return std::unexpected(no_engine());
    mem::MemoryEngine& engine = *context.engine;
    // Held in a local for as long as the engine call runs, since both calls below are given just
    // the raw pointer.
    auto flag = engine.database().current_cancellation();
    // The two functions take the same arguments and their results share one variable, so the error
    // handling and the receipt are the same with or without a cascade. Atoms reached through the
    // cascade therefore have no separate field in the answer.
    auto report = args->cascade_dependents
                      ? mem::forget_with_dependents(engine, context.region, args->ids, args->force,
                                                    flag.get())
                      : mem::forget(engine, context.region, args->ids, args->force, flag.get());
    if (!report) return std::unexpected(engine_tool_error(std::move(report.error())));
    return receipt_json(*report);
  }
};

}  // namespace

std::unique_ptr<Tool> make_mem_forget() {
  return std::make_unique<MemForget>();
}

}  // namespace keldorn::mcp
