// mem_remember_batch: stores 1 to 1000 atoms all or nothing, each under its own
// idempotency key, so the whole batch can be sent again safely.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "keldorn-mcp/server/memory/atom_input.h"
#include "keldorn-mcp/server/memory/atom_input_schema.h"
#include "keldorn-mcp/server/memory/atom_size_limits.h"
#include "keldorn-mcp/server/memory/batch_results.h"
#include "keldorn-mcp/server/memory/memory_tools.h"
#include "keldorn-mcp/server/memory/writing_tool.h"
#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/engine_tool_error.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"
#include "keldorn-mcp/server/tool/tool_checks.h"
#include "keldorn-mem/writes/remember.h"

namespace keldorn::mcp {

namespace {

using namespace schema;

// Both schemas, the count check in checked_entries and the number in its message all use this
// bound, so they change together. It is signed, so comparing it with a container's size takes a
// cast.
constexpr std::int64_t kBatchLimit = 1000;

constexpr std::string_view kRememberBatchDescription =
    "Store many memories atomically with one idempotency key per entry. Identical retries "
    "return the original ids; changed reuse of any key rejects the whole batch without "
    "writing.";

// An entry is the atom's own input schema with one more property, so a field added to
// atom_input_schema is offered here as well. Only text and idempotency_key are required.
// uniqueItems compares whole entries, so it does not rule out two entries that share the key "a"
// but hold the texts "x" and "y"; checked_entries refuses those.
JsonTree remember_batch_input_schema() {
  JsonTree entry_properties = atom_input_schema();
  entry_properties.insert(
      "idempotency_key",
      object({{"type", text("string")},
              {"minLength", integer(1)},
              {"maxLength", integer(256)},
              {"description", text("stable retry key, unique within this batch")}}));
  JsonTree entry = closed_object(std::move(entry_properties), {"text", "idempotency_key"});
  return closed_object(object({{"atoms", object({{"type", text("array")},
                                                 {"minItems", integer(1)},
                                                 {"maxItems", integer(kBatchLimit)},
                                                 {"uniqueItems", boolean(true)},
                                                 {"items", std::move(entry)}})}}),
                       {"atoms"});
}

// The results array has the same bounds as the atoms array of the input. A caller tells a new atom
// from a replay by inserted, since the id looks the same in both cases.
JsonTree remember_batch_output_schema() {
  JsonTree outcome = closed_object(
      object({{"id", described(positive_id(), "new atom id, or the original id on replay")},
              {"inserted",
               object({{"type", text("boolean")},
                       {"description",
                        text("true when this call created the atom; false on replay")}})}}),
      {"id", "inserted"});
  return closed_object(object({{"results", object({{"type", text("array")},
                                                   {"minItems", integer(1)},
                                                   {"maxItems", integer(kBatchLimit)},
                                                   {"items", std::move(outcome)}})}}),
                       {"results"});
}

// Every entry is read before the count is checked, so a broken entry is reported even in
// an oversized batch.
ArgumentResult<std::vector<KeyedAtomArgs>> read_batch_args(const JsonTree& arguments) {
  static constexpr std::array<std::string_view, 1> kFields = {"atoms"};
  // Stays empty until the callback has read a whole array, which is how the end of the function
  // tells an absent member from an empty array. An empty array passes here and is refused by
  // checked_entries.
  std::optional<std::vector<KeyedAtomArgs>> atoms;
  auto read = read_members(arguments, kFields,
                           [&](std::size_t, const JsonTree& value) -> ArgumentResult<void> {
                             if (!value.is_array()) {
                               return std::unexpected(invalid_type(value, "a sequence"));
                             }
                             std::vector<KeyedAtomArgs> entries;
                             entries.reserve(value.as_array().size());
                             for (const JsonTree& element : value.as_array()) {
                               auto entry = read_keyed_atom_args(element);
                               // The first entry that cannot be read ends the reading. The outer
                               // atoms is assigned only after the loop, so a partly read list
                               // never gets out.
                               if (!entry) return std::unexpected(std::move(entry.error()));
                               entries.push_back(std::move(*entry));
                             }
                             atoms = std::move(entries);
                             return {};
                           });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!atoms) return std::unexpected(missing_field("atoms"));
  return std::move(*atoms);
}

// The batch straight from the arguments' events when every entry holds only string
// texts, kinds and keys, each at most once, a text and a key among them: what
// read_batch_args reads from their tree then, with no tree between. Nothing for any
// other shape, which the tree road reads with its messages.
std::optional<std::vector<KeyedAtomArgs>> read_plain_batch(const JsonTape& tape) {
  using Event = JsonTape::Event;
  std::span<const JsonTape::Entry> events = tape.entries();
  std::size_t at = 0;
  // Tests the bound before the event, so a tape that ends early counts as a mismatch and the loops
  // below stop with no batch instead of reading past the end.
  auto next_is = [&](Event event) { return at < events.size() && events[at].event == event; };
  if (!next_is(Event::BeginObject)) return std::nullopt;
  ++at;
  if (!next_is(Event::Key) || tape.text(events[at]) != "atoms") return std::nullopt;
  ++at;
  if (!next_is(Event::BeginArray)) return std::nullopt;
  ++at;
  std::vector<KeyedAtomArgs> atoms;
  // The shortest entry takes 6 events: the begin and end of its object, and a key and a string for
  // each of text and idempotency_key. Two such entries make 17 events with the 5 around them, and
  // 17 / 6 reserves 2 places. The cap limits the reservation to 1001 places, not the batch: the
  // vector still grows beyond it, so checked_entries sees the true count.
  atoms.reserve(std::min<std::size_t>(events.size() / 6, kBatchLimit + 1));
  while (!next_is(Event::EndArray)) {
    if (!next_is(Event::BeginObject)) return std::nullopt;
    ++at;
    // The reference holds only until the next emplace_back, which may move the vector's storage,
    // so the entry must be filled completely within this pass.
    KeyedAtomArgs& entry = atoms.emplace_back();
    bool have_text = false, have_kind = false, have_key = false;
    while (!next_is(Event::EndObject)) {
      if (!next_is(Event::Key)) return std::nullopt;
      std::string_view name = tape.text(events[at++]);
      // A null, a number or a nested value ends the attempt even under a name known below, because
      // only the tree road can accept it or refuse it with a message.
      if (!next_is(Event::String)) return std::nullopt;
      std::string_view value = tape.text(events[at++]);
      bool* seen = nullptr;
      std::string* into = nullptr;
      if (name == "text") {
        seen = &have_text, into = &entry.atom.text;
      } else if (name == "kind") {
        seen = &have_kind, into = &entry.atom.kind;
      } else if (name == "idempotency_key") {
        seen = &have_key, into = &entry.idempotency_key;
      } else {
        return std::nullopt;
      }
      // A name repeated within one entry is not settled here by letting the last value win; the
      // tree road decides what becomes of it.
      if (*seen) return std::nullopt;
      *seen = true;
      into->assign(value);
    }
    ++at;
    // The kind is not asked for: an entry without one keeps what a new KeyedAtomArgs holds.
    if (!have_text || !have_key) return std::nullopt;
  }
  ++at;
  // The outer object must close right after the array and be the last event on the tape, so a
  // second member beside atoms also sends the batch down the tree road.
  if (!next_is(Event::EndObject) || at + 1 != events.size()) return std::nullopt;
  return atoms;
}

std::expected<std::vector<mem::BatchEntry>, ToolError> checked_entries(
    const ToolContext& context, std::vector<KeyedAtomArgs> atoms) {
  // Neither reader limits the count, so 0 or 1001 entries get this far and are refused here, while
  // 1 and 1000 pass.
  if (atoms.empty() || atoms.size() > static_cast<std::size_t>(kBatchLimit)) {
    return std::unexpected(
        invalid_arguments(fmt::format("atoms must contain between 1 and {} entries", kBatchLimit)));
  }
  // Views of the keys where they stand: every entry is checked before any is moved on.
  std::unordered_set<std::string_view> keys;
  keys.reserve(atoms.size());
  AtomRoom room(context);
  for (const KeyedAtomArgs& entry : atoms) {
    // Entries are checked in batch order, each for its key, then the key's distinctness, then the
    // atom, then its size. The first failure is the one reported, and nothing has been written by
    // then.
    if (auto valid = validate_idempotency_key(entry.idempotency_key); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    if (!keys.insert(entry.idempotency_key).second) {
      return std::unexpected(
          invalid_arguments("idempotency_key values must be distinct within a batch"));
    }
    if (auto valid = validate_atom_input(entry.atom); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    if (auto fits = room.check_new_atom(entry.atom); !fits) {
      return std::unexpected(std::move(fits.error()));
    }
  }
  std::vector<mem::BatchEntry> entries;
  entries.reserve(atoms.size());
  // From here on the set of keys must not be consulted, because moving a key out can leave its
  // view pointing at text that is gone.
  for (KeyedAtomArgs& entry : atoms) {
    entries.push_back(
        mem::BatchEntry{remember_request(std::move(entry.atom)), std::move(entry.idempotency_key)});
  }
  return entries;
}

class MemRememberBatch final : public WritingTool {
 public:
  std::string_view name() const override { return "mem_remember_batch"; }

  ToolDefinition definition() const override {
    return writing_tool_definition("mem_remember_batch", kRememberBatchDescription,
                                   kAddingAnnotations, remember_batch_input_schema(),
                                   remember_batch_output_schema());
  }

  std::expected<JsonTree, ToolError> call(const ToolContext& context,
                                          JsonTree arguments) const override {
    auto outcomes = remember(context, std::move(arguments));
    if (!outcomes) return std::unexpected(std::move(outcomes.error()));
    return batch_results_json(*outcomes);
  }

  // Goes with the call_for_text override below, which writes the text from the outcomes without
  // building the tree that call returns.
  bool writes_result_text() const override { return true; }

  std::expected<std::string, ToolError> call_for_text(const ToolContext& context,
                                                      JsonTree arguments) const override {
    auto outcomes = remember(context, std::move(arguments));
    if (!outcomes) return std::unexpected(std::move(outcomes.error()));
    return batch_results_text(*outcomes);
  }

  std::expected<std::string, ToolError> call_for_text_from_tape(
      const ToolContext& context, const JsonTape& arguments) const override {
    auto atoms = read_plain_batch(arguments);
    // The fallback comes before anything is checked or stored, so trying both roads cannot store a
    // batch twice.
    if (!atoms) return WritingTool::call_for_text_from_tape(context, arguments);
    auto outcomes = remember_atoms(context, std::move(*atoms));
    if (!outcomes) return std::unexpected(std::move(outcomes.error()));
    return batch_results_text(*outcomes);
  }

 private:
  static std::expected<std::vector<mem::KeyedOutcome>, ToolError> remember(
      const ToolContext& context, JsonTree arguments) {
    auto atoms = read_batch_args(arguments);
    if (!atoms) return std::unexpected(invalid_arguments(std::move(atoms.error())));
    return remember_atoms(context, std::move(*atoms));
  }

  // All roads meet here. The arguments are checked before the engine is looked for, so a malformed
  // batch is reported as such even when there is no engine. The entries go to the engine in a
  // single call; splitting them over several would give up the all or nothing rule.
  static std::expected<std::vector<mem::KeyedOutcome>, ToolError> remember_atoms(
      const ToolContext& context, std::vector<KeyedAtomArgs> atoms) {
    auto entries = checked_entries(context, std::move(atoms));
    if (!entries) return std::unexpected(std::move(entries.error()));
    if (!context.engine) return std::unexpected(no_engine());
    auto outcomes = mem::remember_batch(*context.engine, context.region, std::move(*entries));
    if (!outcomes) return std::unexpected(engine_tool_error(std::move(outcomes.error())));
    return std::move(*outcomes);
  }
};

}  // namespace

std::unique_ptr<Tool> make_mem_remember_batch() {
  return std::make_unique<MemRememberBatch>();
}

}  // namespace keldorn::mcp
