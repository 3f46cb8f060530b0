/*
 * Computes the string functions by bringing arguments to text with argument_text, then handing
 * that text to the character and byte helpers. Each argument that must stay readable next to
 * another gets a scratch string of its own, kept alive until the result is built. The cancel flag
 * travels with the conversions, and their errors are returned as they are. BLOB and TSVECTOR
 * values leave the common text path where a function measures or cuts their bytes directly.
 */
#include "keldorn-sql/eval/functions/string_functions.h"

#include <fmt/format.h>

#include <array>
#include <string>

#include "keldorn-base/ascii.h"
#include "keldorn-base/hex.h"
#include "keldorn-sql/eval/functions/argument_text.h"
#include "keldorn-sql/eval/functions/arity.h"
#include "keldorn-sql/eval/functions/text_helpers.h"
#include "keldorn-sql/eval/functions/tsvector_entry_count.h"
#include "keldorn-sql/eval/functions/type_errors.h"

namespace keldorn::sql {

namespace {

// Accepts the INTEGER tag only and converts nothing, so SUBSTR('hello', 2.0) is a type error
// although 2.0 is a whole number.
SqlResult<std::int64_t> expect_integer_value(const Value& v) {
  if (v.tag() != ValueTag::Integer) return type_mismatch("INTEGER", v);
  return v.as_integer();
}

}  // namespace

SqlResult<Value> eval_case_map(const FunctionArgs& args, bool upper) {
  if (auto ok = expect_arg_count(args.name, args.size(), 1); !ok) {
    return std::unexpected(ok.error());
  }
  if (args[0].is_null()) return Value::null();
  std::string scratch;
  auto text = argument_text(args[0], scratch, args.cancel);
  if (!text) return std::unexpected(text.error());
  // Only ASCII letters change: UPPER('straße') gives 'STRAßE'. The result is TEXT whatever the
  // argument was, so UPPER(12) gives '12'.
  return Value::text(upper ? base::ascii_upper(*text) : base::ascii_lower(*text));
}

SqlResult<Value> eval_trim(const FunctionArgs& args) {
  if (args.size() < 1 || args.size() > 2) {
    return std::unexpected(
        SqlError::invalid_value(fmt::format("{} requires 1 or 2 arguments", args.name)));
  }
  if (args[0].is_null()) return Value::null();
  std::string scratch;
  auto text = argument_text(args[0], scratch, args.cancel);
  if (!text) return std::unexpected(text.error());
  // Without a second argument only the space is trimmed; a tab stays, so ' \ta ' becomes a tab and
  // 'a'.
  std::vector<std::string_view> set{" "};
  // Declared outside the block below because `set` holds views, which may point into this string
  // and are still read by the trim calls at the end.
  std::string set_scratch;
  if (args.size() == 2) {
    if (args[1].is_null()) return Value::null();
    auto chars = argument_text(args[1], set_scratch, args.cancel);
    if (!chars) return std::unexpected(chars.error());
    set = collect_chars(*chars);
  }
  // The side is chosen by exact comparison with the upper-case name; a name that matches neither
  // test trims both ends.
  if (args.name == "LTRIM") return Value::text(trim_chars_start(*text, set));
  if (args.name == "RTRIM") return Value::text(trim_chars_end(*text, set));
  return Value::text(trim_chars_both(*text, set));
}

SqlResult<Value> eval_instr(const FunctionArgs& args) {
  if (auto ok = expect_arg_count(args.name, args.size(), 2); !ok) {
    return std::unexpected(ok.error());
  }
  if (args.any_null()) return Value::null();
  std::string hay_scratch;
  auto haystack = argument_text(args[0], hay_scratch, args.cancel);
  if (!haystack) return std::unexpected(haystack.error());
  std::string needle_scratch;
  auto needle = argument_text(args[1], needle_scratch, args.cancel);
  if (!needle) return std::unexpected(needle.error());
  // The search yields a byte offset, while SQL wants a character position counted from 1. In
  // 'héllo' the first 'l' is at byte offset 3, since é takes two bytes, and at character 3. That
  // leaves 0 free to mean not found.
  const auto at = find_substring(*haystack, *needle);
  if (!at) return Value::integer(0);
  return Value::integer(static_cast<std::int64_t>(char_position_of_byte_offset(*haystack, *at)));
}

SqlResult<Value> eval_length(const FunctionArgs& args) {
  if (auto ok = expect_arg_count(args.name, args.size(), 1); !ok) {
    return std::unexpected(ok.error());
  }
  const Value& v = args[0];
  switch (v.tag()) {
    case ValueTag::Null:
      return Value::null();
    case ValueTag::Text:
      return Value::integer(static_cast<std::int64_t>(count_chars(v.as_text())));
    case ValueTag::Blob:
      return Value::integer(static_cast<std::int64_t>(v.bytes().size()));
    case ValueTag::TsVector: {
      // A tsvector's length is its number of entries, counted from the stored bytes, so damaged
      // bytes or a cancellation can surface as an error here.
      auto count = tsvector_entry_count(v.bytes(), args.cancel);
      if (!count) return std::unexpected(count.error());
      return Value::integer(static_cast<std::int64_t>(*count));
    }
    default:
      break;
  }
  // The remaining kinds are measured in their text form: 12.0 reads as '12.0' and has length 4.
  std::string scratch;
  auto text = argument_text(v, scratch, args.cancel);
  if (!text) return std::unexpected(text.error());
  return Value::integer(static_cast<std::int64_t>(count_chars(*text)));
}

SqlResult<Value> eval_substr(const FunctionArgs& args) {
  if (args.size() < 2 || args.size() > 3) {
    return std::unexpected(
        SqlError::invalid_value(fmt::format("{} requires 2 or 3 arguments", args.name)));
  }
  if (args.any_null()) return Value::null();
  // Start and length are checked before the value is converted, so a wrong kind there is reported
  // first.
  auto start = expect_integer_value(args[1]);
  if (!start) return std::unexpected(start.error());
  // Left empty when no length was given, which takes the rest of the value: SUBSTR('abc', 2) gives
  // 'bc'. A negative length instead takes characters before the start.
  std::optional<std::int64_t> length;
  if (args.size() == 3) {
    auto l = expect_integer_value(args[2]);
    if (!l) return std::unexpected(l.error());
    length = *l;
  }
  const Value& v = args[0];
  if (v.tag() == ValueTag::Blob) {
    const auto bytes = v.bytes();
    const SubstrWindow w = substr_window(bytes.size(), *start, length);
    // subspan does no bounds check, so the window's skip plus take must stay within the byte count
    // passed to substr_window.
    return Value::blob(bytes.subspan(w.skip, w.take));
  }
  std::string scratch;
  auto text = argument_text(v, scratch, args.cancel);
  if (!text) return std::unexpected(text.error());
  const SubstrWindow w = substr_window(count_chars(*text), *start, length);
  return Value::text(take_chars(*text, w.skip, w.take));
}

// NULL arguments are skipped, so CONCAT('a', NULL, 1) gives 'a1', and a call with nothing but
// NULLs gives empty text, not NULL. One scratch string is enough here because each piece is copied
// into `out` before the next is read.
SqlResult<Value> eval_concat(const FunctionArgs& args) {
  std::string out;
  std::string scratch;
  for (const Value& v : args.values) {
    if (v.is_null()) continue;
    auto text = argument_text(v, scratch, args.cancel);
    if (!text) return std::unexpected(text.error());
    out.append(*text);
  }
  return Value::text(out);
}

SqlResult<Value> eval_replace(const FunctionArgs& args) {
  if (auto ok = expect_arg_count(args.name, args.size(), 3); !ok) {
    return std::unexpected(ok.error());
  }
  // The third argument is left out of this test on purpose of order: REPLACE('abc', '', NULL)
  // still gives 'abc', while REPLACE('abc', 'b', NULL) gives NULL further down.
  if (args[0].is_null() || args[1].is_null()) return Value::null();
  std::string text_scratch;
  auto text = argument_text(args[0], text_scratch, args.cancel);
  if (!text) return std::unexpected(text.error());
  std::string pattern_scratch;
  auto pattern = argument_text(args[1], pattern_scratch, args.cancel);
  if (!pattern) return std::unexpected(pattern.error());
  // An empty pattern matches nowhere, so the replacement is never looked at.
  if (pattern->empty()) return Value::text(*text);
  if (args[2].is_null()) return Value::null();
  std::string replacement_scratch;
  auto replacement = argument_text(args[2], replacement_scratch, args.cancel);
  if (!replacement) return std::unexpected(replacement.error());
  return Value::text(replace_all(*text, *pattern, *replacement));
}

SqlResult<Value> eval_hex(const FunctionArgs& args) {
  if (auto ok = expect_arg_count(args.name, args.size(), 1); !ok) {
    return std::unexpected(ok.error());
  }
  const Value& v = args[0];
  if (v.is_null()) return Value::null();
  // Only TEXT and BLOB are written as hex digits, so HEX('A') gives '41'. Other kinds keep their
  // plain text form: HEX(255) gives '255'.
  if (v.tag() == ValueTag::Text || v.tag() == ValueTag::Blob) {
    return Value::text(base::to_hex(v.bytes(), base::HexCase::Upper));
  }
  std::string scratch;
  auto text = argument_text(v, scratch, args.cancel);
  if (!text) return std::unexpected(text.error());
  return Value::text(*text);
}

SqlResult<Value> eval_typeof(const FunctionArgs& args) {
  if (auto ok = expect_arg_count(args.name, args.size(), 1); !ok) {
    return std::unexpected(ok.error());
  }
  // Indexed by the tag's number, so the names must stay in the order of ValueTag. A tag added
  // without a name here would still compile and give an empty name. NULL has an entry too, so
  // TYPEOF(NULL) is the text 'null'.
  static constexpr std::array<std::string_view, kValueTagCount> kKindNames = {
      "null",      "integer",  "real", "text",  "blob",     "boolean", "time",  "date",
      "timestamp", "interval", "json", "jsonb", "tsvector", "tsquery", "array", "vector"};
  return Value::text(kKindNames[static_cast<std::size_t>(args[0].tag())]);
}

}  // namespace keldorn::sql
