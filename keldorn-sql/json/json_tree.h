// The in-memory JSON document. Numbers are kept as their decimal text, never as binary
// values, so every spelling a producer chose survives. An object is a vector of members
// kept sorted by the key's bytes with unique keys (a later insertion wins), so lookups
// are binary searches and every writer visits members in byte order. Destruction, copy
// and equality never recurse per level: trees far deeper than any text allows (built by
// functions or decoded from binary form) cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace keldorn::sql {

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct JsonMember;

class JsonTree {
 public:
  using Array = std::vector<JsonTree>;
  using Object = std::vector<JsonMember>;

  JsonTree() noexcept = default;
  static JsonTree null() { return JsonTree(); }
  static JsonTree boolean(bool v);
  // `text` must be a JSON number; it is kept as it is.
  static JsonTree number(std::string text);
  static JsonTree string(std::string text);
  static JsonTree array(Array elements = {});
  // Sorts the members by key and keeps the last of each run of equal keys.
  static JsonTree object(Object members = {});

  JsonTree(const JsonTree& other);
  JsonTree(JsonTree&& other) noexcept = default;
  JsonTree& operator=(const JsonTree& other);
  JsonTree& operator=(JsonTree&& other) noexcept;
  ~JsonTree();

  JsonKind kind() const noexcept { return static_cast<JsonKind>(v_.index()); }
  bool is_null() const noexcept { return kind() == JsonKind::Null; }
  bool is_bool() const noexcept { return kind() == JsonKind::Bool; }
  bool is_number() const noexcept { return kind() == JsonKind::Number; }
  bool is_string() const noexcept { return kind() == JsonKind::String; }
  bool is_array() const noexcept { return kind() == JsonKind::Array; }
  bool is_object() const noexcept { return kind() == JsonKind::Object; }

  // Each accessor requires the matching kind.
  bool as_bool() const { return std::get<bool>(v_); }
  const std::string& number_text() const { return std::get<NumberText>(v_).text; }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  // Members in ascending byte order of their keys.
  const Object& members() const { return std::get<Object>(v_); }

  // Object lookup by key; null when absent (or when this is not an object).
  const JsonTree* find(std::string_view key) const;
  JsonTree* find(std::string_view key);
  // Object insertion: replaces the value of a present key. Requires an object.
  void insert(std::string key, JsonTree value);
  // Object removal; false when the key is absent.
  bool erase(std::string_view key);

  // Structural equality: same kinds, same number texts, same strings, same elements and
  // members. Number texts are compared as text ("1" and "1.0" differ).
  friend bool operator==(const JsonTree& a, const JsonTree& b);

 private:
  friend class JsonTreeBuilder;
  // Members already in ascending order of unique keys, as the builder makes them.
  static JsonTree sorted_object(Object members);

  struct NumberText {
    std::string text;
    friend bool operator==(const NumberText&, const NumberText&) = default;
  };
  using Storage = std::variant<std::monostate, bool, NumberText, std::string, Array, Object>;

  bool has_children() const noexcept;
  void release_children() noexcept;
  void copy_from(const JsonTree& other);

  Storage v_;
};

struct JsonMember {
  std::string key;
  JsonTree value;

  friend bool operator==(const JsonMember& a, const JsonMember& b) = default;
};

// Byte-wise key order: unsigned byte comparison, a prefix first.
inline bool json_key_less(std::string_view a, std::string_view b) noexcept {
  return a < b;
}

}  // namespace keldorn::sql
