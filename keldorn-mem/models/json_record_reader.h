// Reads a JSON text into a record described by a table of fields, with the strictness
// and the message texts that model and tool files are judged by: "missing field `x`",
// "duplicate field `x`", "unknown field `x`, expected one of ...", "unknown variant
// ...", "invalid type: ..., expected ...", "invalid length N, expected struct R with M
// elements", each followed by " at line L column C". It sits on the JSON event reader,
// because a tree would lose duplicates and positions. A record may also be given
// positionally, as an array of all its values in field order.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keldorn::mem {

enum class JsonFieldType {
  U64,
  U32,
  // Any JSON number, as a double.
  Number,
  Bool,
  String,
  // A string from a fixed list; optionally also as the one-key object {"name": null}.
  Variant,
  // A nested record.
  Record,
  // An array of nested records.
  RecordList,
  // An object with any keys whose values are all of `map_value`: String, U64, or Record
  // (each value a nested `record`).
  Map,
  // An array whose elements are all of `map_value` (String or U64).
  List,
};

struct RecordSchema;

struct JsonField {
  std::string_view name;
  JsonFieldType type;
  bool required = true;
  // null is accepted and recorded as such.
  bool nullable = false;
  std::span<const std::string_view> variants = {};
  bool variant_object_form = false;
  // The name of the variant's type in type errors, e.g. "enum ModelKind".
  std::string_view variant_type = {};
  const RecordSchema* record = nullptr;
  JsonFieldType map_value = JsonFieldType::String;
};

struct RecordSchema {
  // As type errors name it: "struct {name}".
  std::string_view name;
  std::span<const JsonField> fields;
  // Unknown keys are skipped (also when repeated) instead of refused.
  bool ignore_unknown = false;
  // Also accepted as an array of all its values in field order.
  bool positional = true;
};

struct RecordValue;

struct FieldValue {
  bool present = false;
  bool is_null = false;
  std::uint64_t integer = 0;
  double number = 0;
  bool boolean = false;
  // String and Variant values.
  std::string text;
  // Record (one element) and RecordList values.
  std::vector<RecordValue> records;
  // Map and List values, in text order; U64 values as their decimal text, List keys
  // empty. A map of records keeps its keys here with empty values, and the records
  // themselves in `records`, in the same order.
  std::vector<std::pair<std::string, std::string>> entries;
};

struct RecordValue {
  // One per schema field, in schema order.
  std::vector<FieldValue> fields;
};

std::expected<RecordValue, std::string> read_json_record(std::string_view text,
                                                         const RecordSchema& schema);

// serde's list forms: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_one_of(std::span<const std::string_view> names);

}  // namespace keldorn::mem
