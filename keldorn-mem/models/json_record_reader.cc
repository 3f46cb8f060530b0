/*
 * Reads JSON text into a generic RecordValue as a RecordSchema directs, with an error for a value
 * that does not fit. read_json_record feeds parse events to RecordHandler, which keeps a stack
 * with one frame per open container. For each value, next_slot asks the top frame where it
 * belongs; the event method then stores it, pushes a frame for a nested container, skips it or
 * returns a type error. A key event picks the destination before its value arrives, and the end
 * events check that a record is complete before its frame is popped.
 */
#include "keldorn-mem/models/json_record_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <optional>

#include "keldorn-sql/json/json_event_reader.h"

namespace keldorn::mem {

namespace {

using Result = sql::JsonEventResult;

std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

// Goes by spelling, not value: `1.0` and `1e3` count as floating point although they are whole, so
// an unsigned field refuses them.
bool is_integer_text(std::string_view t) {
  return t.find_first_of(".eE") == std::string_view::npos;
}

std::string unexpected_number(std::string_view t) {
  return is_integer_text(t) ? fmt::format("integer `{}`", t)
                            : fmt::format("floating point `{}`", t);
}

// Wording for error messages. A Record field must have its `record` schema set, since it is
// dereferenced here and when such a value opens.
std::string expected_text(const JsonField& f) {
  switch (f.type) {
    case JsonFieldType::U64:
      return "u64";
    case JsonFieldType::U32:
      return "u32";
    case JsonFieldType::Number:
      return "f64";
    case JsonFieldType::Bool:
      return "a boolean";
    case JsonFieldType::String:
      return "a string";
    case JsonFieldType::Variant:
      return f.variant_type.empty() ? std::string("variant identifier")
                                    : std::string(f.variant_type);
    case JsonFieldType::Record:
      return fmt::format("struct {}", f.record->name);
    case JsonFieldType::RecordList:
      return "a sequence";
    case JsonFieldType::Map:
      return "a map";
    case JsonFieldType::List:
      return "a sequence";
  }
  return "a value";
}

Result invalid_type(std::string_view unexpected, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", unexpected, expected));
}

// An unsigned integer of at most `max`, from a number's text.
std::expected<std::uint64_t, std::string> unsigned_value(std::string_view t, std::uint64_t max,
                                                         std::string_view expected) {
  if (!is_integer_text(t)) {
    return fail(fmt::format("invalid type: floating point `{}`, expected {}", t, expected));
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars reports u64 overflow through ec, and the end test refuses leftover characters. For
  // a u32 field `5000000000` parses but exceeds 4294967295, so it is an invalid value, as is `-5`.
  if (t.starts_with('-') || ec != std::errc() || end != t.data() + t.size() || v > max) {
    return fail(fmt::format("invalid value: integer `{}`, expected {}", t, expected));
  }
  return v;
}

// Fills `root` in place as events arrive. It relies on properly nested events: key and end events
// read stack_.back() without testing for an empty stack, because the matching begin event must
// have pushed a frame.
class RecordHandler final : public sql::JsonEventHandler {
 public:
  RecordHandler(const RecordSchema& schema, RecordValue& root)
      : root_schema_(schema), root_(root) {}

  Result null_value() override { return scalar(Scalar{.kind = Scalar::Null}); }
  Result bool_value(bool v) override { return scalar(Scalar{.kind = Scalar::Bool, .boolean = v}); }
  Result number_value(std::string_view t) override {
    return scalar(Scalar{.kind = Scalar::Number, .text = t});
  }
  Result string_value(std::string_view t) override {
    return scalar(Scalar{.kind = Scalar::String, .text = t});
  }

  Result begin_object() override {
    Slot slot = next_slot();
    // This test must come before the switch: a slot carrying an error keeps the default kind Skip
    // and would otherwise be passed over like an ignored value.
    if (slot.error) return fail(*slot.error);
    switch (slot.kind) {
      case Slot::Skip:
        return push_skip();
      case Slot::Element:
        push_record(Frame::Object, *slot.schema, *slot.record);
        return {};
      case Slot::MapValue: {
        const JsonField& f = *slot.map_value_field();
        // Scalar lists and variant objects also hand out MapValue slots, and neither may contain
        // an object.
        if (slot.map->kind != Frame::Map || f.map_value != JsonFieldType::Record) {
          return invalid_type("map", element_text(*slot.map));
        }
        FieldValue& map = *slot.map->value;
        // Both lists grow together, so entries[i] holds the key of records[i] and its text stays
        // empty.
        map.entries.emplace_back(slot.map->map_key, std::string());
        map.records.emplace_back();
        // The new frame points at the last record. The pointer stays good because `records` grows
        // again only when the map's next value starts, after this frame is popped.
        push_record(Frame::Object, *f.record, map.records.back());
        return {};
      }
      case Slot::Field:
        break;
    }
    const JsonField& f = *slot.field;
    slot.value->present = true;
    switch (f.type) {
      case JsonFieldType::Record:
        slot.value->records.emplace_back();
        push_record(Frame::Object, *f.record, slot.value->records.back());
        return {};
      case JsonFieldType::Map:
        stack_.push_back(Frame{.kind = Frame::Map, .field = &f, .value = slot.value});
        return {};
      case JsonFieldType::Variant:
        // Allows a variant written as an object, such as {"gelu": null}: key() stores the name and
        // map_value() insists on the null.
        if (f.variant_object_form) {
          stack_.push_back(Frame{.kind = Frame::UnitVariant, .field = &f, .value = slot.value});
          return {};
        }
        break;
      default:
        break;
    }
    return invalid_type("map", expected_text(f));
  }

  Result begin_array() override {
    Slot slot = next_slot();
    if (slot.error) return fail(*slot.error);
    switch (slot.kind) {
      case Slot::Skip:
        return push_skip();
      case Slot::Element:
        // The root counts as an element too, so this is where a top-level array is refused for a
        // schema that is not positional.
        if (!slot.schema->positional) {
          return invalid_type("sequence", fmt::format("struct {}", slot.schema->name));
        }
        push_record(Frame::Array, *slot.schema, *slot.record);
        return {};
      case Slot::MapValue:
        return invalid_type("sequence", element_text(*slot.map));
      case Slot::Field:
        break;
    }
    const JsonField& f = *slot.field;
    slot.value->present = true;
    if (f.type == JsonFieldType::RecordList) {
      stack_.push_back(Frame{.kind = Frame::List, .field = &f, .value = slot.value});
      return {};
    }
    if (f.type == JsonFieldType::List) {
      stack_.push_back(Frame{.kind = Frame::ScalarList, .field = &f, .value = slot.value});
      return {};
    }
    if (f.type == JsonFieldType::Record && f.record->positional) {
      slot.value->records.emplace_back();
      push_record(Frame::Array, *f.record, slot.value->records.back());
      return {};
    }
    return invalid_type("sequence", expected_text(f));
  }

  Result key(std::string_view k) override {
    Frame& top = stack_.back();
    switch (top.kind) {
      // Keys inside an ignored value are not examined, so a duplicate there is no error.
      case Frame::Skip:
        return {};
      case Frame::Map:
        // Kept until the value arrives. Map keys are not compared with earlier ones, so a repeated
        // key yields two entries in input order.
        top.map_key = std::string(k);
        return {};
      case Frame::UnitVariant: {
        const JsonField& f = *top.field;
        // A variant object names exactly one variant; a second key fails here and an empty object
        // in end_object.
        if (top.variant_seen) return invalid_type("map", expected_text(f));
        if (!is_variant(f, k)) {
          return fail(
              fmt::format("unknown variant `{}`, expected {}", k, expected_one_of(f.variants)));
        }
        top.value->text = std::string(k);
        top.variant_seen = true;
        return {};
      }
      case Frame::Object: {
        const auto& fields = top.schema->fields;
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (fields[i].name != k) continue;
          if (top.seen[i]) return fail(fmt::format("duplicate field `{}`", k));
          top.seen[i] = true;
          top.index = i;
          return {};
        }
        if (top.schema->ignore_unknown) {
          // The marker makes next_slot return a Skip slot for the coming value. Nothing is marked
          // as seen, so an unknown key may occur twice.
          top.index = kSkipValue;
          return {};
        }
        std::vector<std::string_view> names;
        for (const auto& f : fields) names.push_back(f.name);
        return fail(fmt::format("unknown field `{}`, expected {}", k, expected_one_of(names)));
      }
      default:
        return fail("unexpected key");
    }
  }

  Result end_object() override {
    Frame& top = stack_.back();
    if (top.kind == Frame::Skip) return end_skip();
    if (top.kind == Frame::Object) {
      const auto& fields = top.schema->fields;
      // Runs in schema order, so with several required fields absent the error names the earliest
      // in the table, wherever the others stood in the text.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !top.seen[i])
          return fail(fmt::format("missing field `{}`", fields[i].name));
      }
    } else if (top.kind == Frame::UnitVariant && !top.variant_seen) {
      return invalid_type("map", expected_text(*top.field));
    }
    stack_.pop_back();
    return {};
  }

  Result end_array() override {
    Frame& top = stack_.back();
    if (top.kind == Frame::Skip) return end_skip();
    // Here index is the number of values read, and optional fields count as well: ten values for a
    // sixteen-field record fail with "invalid length 10". A surplus value is refused earlier, by
    // next_slot.
    if (top.kind == Frame::Array && top.index < top.schema->fields.size()) {
      return fail(fmt::format("invalid length {}, expected struct {} with {} elements", top.index,
                              top.schema->name, top.schema->fields.size()));
    }
    stack_.pop_back();
    return {};
  }

 private:
  // No field table can be this long, so the marker cannot clash with a real index.
  static constexpr std::size_t kSkipValue = std::numeric_limits<std::size_t>::max();

  // One open container. Object and Array frames use schema, record and seen; List, ScalarList, Map
  // and UnitVariant frames use field and value; a Skip frame needs only depth.
  struct Frame {
    enum Kind { Object, Array, List, ScalarList, Map, UnitVariant, Skip } kind;
    const RecordSchema* schema = nullptr;
    RecordValue* record = nullptr;
    const JsonField* field = nullptr;
    FieldValue* value = nullptr;
    std::vector<bool> seen = {};
    // Object: the field of the next value; Array: the next position.
    std::size_t index = 0;
    std::size_t depth = 0;
    std::string map_key = {};
    bool variant_seen = false;
  };

  // The destination of one value. A Field slot sets field and value, an Element slot schema and
  // record, and a MapValue slot only map; the other pointers stay null.
  struct Slot {
    enum Kind { Field, Skip, Element, MapValue } kind = Skip;
    const JsonField* field = nullptr;
    FieldValue* value = nullptr;
    const RecordSchema* schema = nullptr;
    RecordValue* record = nullptr;
    // Points into stack_, so it must not be used after a push, which may move the frames.
    Frame* map = nullptr;
    std::optional<std::string> error = {};
    const JsonField* map_value_field() const { return map->field; }
  };

  struct Scalar {
    enum Kind { Null, Bool, Number, String } kind;
    bool boolean = false;
    // Borrowed from the event, so whatever is kept must be copied into a std::string.
    std::string_view text = {};

    std::string unexpected() const {
      switch (kind) {
        case Null:
          return "null";
        case Bool:
          return fmt::format("boolean `{}`", boolean);
        case Number:
          return unexpected_number(text);
        case String:
          return fmt::format("string \"{}\"", text);
      }
      return "value";
    }
  };

  // The match is exact, including case: "GELU" does not match "gelu".
  static bool is_variant(const JsonField& f, std::string_view k) {
    for (auto v : f.variants) {
      if (v == k) return true;
    }
    return false;
  }

  // Creates one unset FieldValue per schema field before anything is read. Callers can thus index
  // `fields` by schema position even for fields the input left out.
  void push_record(Frame::Kind kind, const RecordSchema& schema, RecordValue& record) {
    record.fields.assign(schema.fields.size(), FieldValue{});
    stack_.push_back(Frame{.kind = kind,
                           .schema = &schema,
                           .record = &record,
                           .seen = std::vector<bool>(schema.fields.size(), false)});
  }

  // Each container inside an ignored value gets its own skip frame, so closings pop in step with
  // openings: for an unknown x, {"x": [[1]]} pushes two skip frames and pops two.
  Result push_skip() {
    stack_.push_back(Frame{.kind = Frame::Skip, .depth = 1});
    return {};
  }

  Result end_skip() {
    if (--stack_.back().depth == 0) stack_.pop_back();
    return {};
  }

  // Call this exactly once per value, because it changes state: an Array frame moves to its next
  // position and a List frame gains a record.
  Slot next_slot() {
    // Until the root container opens the stack is empty, so the first value is the root itself.
    if (stack_.empty())
      return Slot{.kind = Slot::Element, .schema = &root_schema_, .record = &root_};
    Frame& top = stack_.back();
    switch (top.kind) {
      case Frame::Skip:
        return Slot{.kind = Slot::Skip};
      case Frame::Object:
        if (top.index == kSkipValue) return Slot{.kind = Slot::Skip};
        return Slot{.kind = Slot::Field,
                    .field = &top.schema->fields[top.index],
                    .value = &top.record->fields[top.index]};
      case Frame::Array: {
        if (top.index >= top.schema->fields.size()) {
          return Slot{.error = std::string("trailing characters")};
        }
        top.seen[top.index] = true;
        // Advances now because a nested container will put its own frame on top, and this one is
        // not visited again when that closes.
        std::size_t i = top.index++;
        return Slot{
            .kind = Slot::Field, .field = &top.schema->fields[i], .value = &top.record->fields[i]};
      }
      case Frame::List:
        top.value->records.emplace_back();
        return Slot{.kind = Slot::Element,
                    .schema = top.field->record,
                    .record = &top.value->records.back()};
      case Frame::Map:
      case Frame::ScalarList:
        return Slot{.kind = Slot::MapValue, .map = &top};
      case Frame::UnitVariant:
        return Slot{.kind = Slot::MapValue, .map = &top};
    }
    return Slot{};
  }

  // Shared end of the null, boolean, number and string events: finds the slot, then checks the
  // value against the field's type before storing it.
  Result scalar(const Scalar& s) {
    Slot slot = next_slot();
    if (slot.error) return fail(*slot.error);
    switch (slot.kind) {
      case Slot::Skip:
        return {};
      case Slot::Element:
        return invalid_type(s.unexpected(), fmt::format("struct {}", slot.schema->name));
      case Slot::MapValue:
        return map_value(*slot.map, s);
      case Slot::Field:
        break;
    }
    const JsonField& f = *slot.field;
    FieldValue& v = *slot.value;
    v.present = true;
    // A null for a field that is optional but not nullable goes on to the type check, giving for a
    // boolean "invalid type: null, expected a boolean".
    if (s.kind == Scalar::Null && f.nullable) {
      v.is_null = true;
      return {};
    }
    switch (f.type) {
      case JsonFieldType::U64:
      case JsonFieldType::U32: {
        if (s.kind != Scalar::Number) return invalid_type(s.unexpected(), expected_text(f));
        auto max = f.type == JsonFieldType::U64 ? std::numeric_limits<std::uint64_t>::max()
                                                : std::numeric_limits<std::uint32_t>::max();
        auto n = unsigned_value(s.text, max, expected_text(f));
        if (!n) return fail(n.error());
        v.integer = *n;
        return {};
      }
      case JsonFieldType::Number: {
        if (s.kind != Scalar::Number) return invalid_type(s.unexpected(), expected_text(f));
        // Integer spelling is accepted for an f64, so `0` is fine; `1e999` fails because
        // from_chars reports it as out of range.
        auto [end, ec] = std::from_chars(s.text.data(), s.text.data() + s.text.size(), v.number);
        if (ec != std::errc() || end != s.text.data() + s.text.size()) {
          return fail(fmt::format("invalid value: number `{}`, expected f64", s.text));
        }
        return {};
      }
      case JsonFieldType::Bool:
        if (s.kind != Scalar::Bool) return invalid_type(s.unexpected(), expected_text(f));
        v.boolean = s.boolean;
        return {};
      case JsonFieldType::String:
        if (s.kind != Scalar::String) return invalid_type(s.unexpected(), expected_text(f));
        v.text = std::string(s.text);
        return {};
      case JsonFieldType::Variant:
        if (s.kind != Scalar::String) return invalid_type(s.unexpected(), expected_text(f));
        if (!is_variant(f, s.text)) {
          return fail(fmt::format("unknown variant `{}`, expected {}", s.text,
                                  expected_one_of(f.variants)));
        }
        v.text = std::string(s.text);
        return {};
      default:
        return invalid_type(s.unexpected(), expected_text(f));
    }
  }

  // What a map or list element must be, in type errors.
  static std::string element_text(const Frame& frame) {
    if (frame.kind == Frame::UnitVariant) return expected_text(*frame.field);
    switch (frame.field->map_value) {
      case JsonFieldType::U64:
        return "u64";
      case JsonFieldType::U32:
        return "u32";
      case JsonFieldType::Record:
        return fmt::format("struct {}", frame.field->record->name);
      default:
        return "a string";
    }
  }

  // Checks one scalar of a map or scalar list against the field's map_value type and stores it as
  // a pair of key and text. Anything but the unsigned types and Record is treated as a string.
  Result map_value(Frame& frame, const Scalar& s) {
    if (frame.kind == Frame::UnitVariant) {
      // key() has already stored the variant's name, so the null is checked and nothing is
      // written.
      if (s.kind != Scalar::Null) return invalid_type(s.unexpected(), "unit variant");
      return {};
    }
    const JsonField& f = *frame.field;
    // List elements have no key, so their entries carry an empty one.
    if (frame.kind == Frame::ScalarList) frame.map_key.clear();
    if (f.map_value == JsonFieldType::Record)
      return invalid_type(s.unexpected(), element_text(frame));
    if (f.map_value == JsonFieldType::U64 || f.map_value == JsonFieldType::U32) {
      std::string expected = element_text(frame);
      if (s.kind != Scalar::Number) return invalid_type(s.unexpected(), expected);
      auto max = f.map_value == JsonFieldType::U64 ? std::numeric_limits<std::uint64_t>::max()
                                                   : std::numeric_limits<std::uint32_t>::max();
      auto n = unsigned_value(s.text, max, expected);
      if (!n) return fail(n.error());
      // Entries hold text, so the checked number goes back to decimal: {"a": 7} is stored as ("a",
      // "7").
      frame.value->entries.emplace_back(frame.map_key, std::to_string(*n));
      return {};
    }
    if (s.kind != Scalar::String) return invalid_type(s.unexpected(), "a string");
    frame.value->entries.emplace_back(frame.map_key, std::string(s.text));
    return {};
  }

  // Frames hold pointers into the schema and the root, so both must outlive the handler and stay
  // where they are while it runs.
  const RecordSchema& root_schema_;
  RecordValue& root_;
  std::vector<Frame> stack_;
};

}  // namespace

// Wording by count: two names give "`cls` or `mean`", three give "one of `gelu`,
// `geluapproximate`, `relu`".
std::string expected_one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::expected<RecordValue, std::string> read_json_record(std::string_view text,
                                                         const RecordSchema& schema) {
  RecordValue root;
  RecordHandler handler(schema, root);
  // On failure the partly filled root is dropped and the caller gets only the error's text.
  if (auto r = sql::read_json_events(text, handler); !r) return std::unexpected(r.error().text());
  return root;
}

}  // namespace keldorn::mem
