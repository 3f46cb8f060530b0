// Tables of function calls for the family tests: a label that names the case, the
// evaluated arguments and either the value expected (same kind, same payload) or the
// exact error message expected.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::sql::testing {

struct ErrorText {
  std::string message;
};

using Expected = std::variant<Value, ErrorText>;

inline ErrorText fails(std::string message) {
  return ErrorText{std::move(message)};
}

// Labels become test names: letters and digits kept, everything else one underscore.
inline std::string case_name(const std::string& label) {
  std::string out;
  for (char c : label) {
    if (base::is_ascii_alnum(c)) {
      out.push_back(c);
    } else if (out.empty() || out.back() != '_') {
      out.push_back('_');
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "case" : out;
}

template <typename Case>
std::string case_label(const ::testing::TestParamInfo<Case>& info) {
  return case_name(info.param.label);
}

inline void expect_result(const SqlResult<Value>& got, const Expected& want) {
  if (const auto* v = std::get_if<Value>(&want)) {
    ASSERT_TRUE(got.has_value()) << "unexpected error: " << got.error().message();
    EXPECT_TRUE(identical(*got, *v)) << "got " << value_debug(*got) << ", want " << value_debug(*v);
  } else {
    const auto& e = std::get<ErrorText>(want);
    ASSERT_FALSE(got.has_value()) << "unexpected value: " << value_debug(*got);
    EXPECT_EQ(got.error().message(), e.message);
  }
}

// A JSON value holding the text as written, and the JSONB value the text parses to (NULL,
// with a failed expectation, where it does not parse).
inline Value json(std::string_view s) {
  return Value::json(s);
}
inline Value jsonb(std::string_view s) {
  auto v = parse_jsonb_text(s);
  EXPECT_TRUE(v.has_value()) << s;
  return v ? *v : Value::null();
}

inline const Value kNull = Value::null();
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

inline std::vector<Value> values(std::initializer_list<Value> list) {
  return std::vector<Value>(list);
}

inline Value text(std::string_view s) {
  return Value::text(s);
}
inline Value integer(std::int64_t i) {
  return Value::integer(i);
}
inline Value real(double d) {
  return Value::real(d);
}

}  // namespace keldorn::sql::testing
