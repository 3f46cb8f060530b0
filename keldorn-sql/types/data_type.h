// Value kinds and declared column types. `ValueTag` numbers the kinds of a `Value`;
// `DataType` is a column type, cast target or static type with the same numbering,
// carrying a dimension only for vectors. The numbering is part of stored formats.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace keldorn::sql {

enum class ValueTag : std::uint8_t {
  Null = 0,
  Integer = 1,
  Real = 2,
  Text = 3,
  Blob = 4,
  Boolean = 5,
  Time = 6,
  Date = 7,
  Timestamp = 8,
  Interval = 9,
  Json = 10,
  Jsonb = 11,
  TsVector = 12,
  TsQuery = 13,
  Array = 14,
  Vector = 15,
};

inline constexpr std::size_t kValueTagCount = 16;

// The kind's name as code spells it ("Integer", "TsVector", ...).
std::string_view value_tag_name(ValueTag tag);

struct DataType {
  ValueTag tag = ValueTag::Null;
  // Element count of a Vector type; zero for every other type.
  std::uint16_t dim = 0;

  static constexpr DataType of(ValueTag tag) { return DataType{tag, 0}; }
  static constexpr DataType vector(std::uint16_t dim) { return DataType{ValueTag::Vector, dim}; }

  friend constexpr bool operator==(const DataType&, const DataType&) = default;
};

// Upper-case display name used in every type message: "INTEGER", "VECTOR(384)", ...
std::string fmt_data_type(DataType type);

}  // namespace keldorn::sql

template <>
struct fmt::formatter<keldorn::sql::DataType> : fmt::formatter<std::string_view> {
  auto format(keldorn::sql::DataType type, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(keldorn::sql::fmt_data_type(type), ctx);
  }
};
