/*
 * Evaluates the item methods of a path, such as .type(), .double() and .keyvalue(), on the
 * context's current item. eval_item_method is the entry: in lax mode it flattens an array and runs
 * the method on each element, otherwise it runs it once. apply_method answers type and size
 * directly, turns other items into trees and passes them to apply_tree_method, which picks the
 * conversion. Errors travel back as values, and the first one discards the results gathered so
 * far. The context lends the shared state: the cancellation poll and the ids that .keyvalue()
 * hands out.
 */
#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "keldorn-base/ascii.h"
#include "keldorn-base/hex.h"
#include "keldorn-sql/json/real_format.h"
#include "sql-json-path/eval/path_eval_steps.h"
#include "sql-json-path/numeric/numeric.h"
#include "sql-json-path/numeric/numeric_arith.h"

namespace keldorn::json_path {

namespace {

using K = PathErrorKind;

// The plain std::unexpected converts to any PathResult, so methods with different result types can
// return it directly.
std::unexpected<PathEvalError> fail(PathErrorKind kind, std::string a = {}, std::string b = {},
                                    std::string c = {}) {
  return std::unexpected(path_error(kind, std::move(a), std::move(b), std::move(c)));
}

PathResult<PathSequence> one(JsonTree value) {
  PathSequence out;
  out.push_back(PathItem::owned(std::move(value)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && base::is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && base::is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Falls back to the raw text when it cannot be normalised, so an error message has a value to show
// in either case.
std::string canonical_text(const std::string& text) {
  return normalize_numeric_text(text).value_or(text);
}

std::string_view type_name(const PathItem& item) {
  // Datetimes are told apart first because they have no JSON kind to switch on. The same test
  // opens the methods below, before they touch item.json().
  if (item.is_datetime()) {
    switch (item.datetime_value().kind) {
      case DatetimeKind::Date:
        return "date";
      case DatetimeKind::Time:
        return "time without time zone";
      case DatetimeKind::TimeTz:
        return "time with time zone";
      case DatetimeKind::Timestamp:
        return "timestamp without time zone";
      case DatetimeKind::TimestampTz:
        return "timestamp with time zone";
    }
  }
  switch (item.kind()) {
    case sql::JsonKind::Null:
      return "null";
    case sql::JsonKind::Bool:
      return "boolean";
    case sql::JsonKind::Number:
      return "number";
    case sql::JsonKind::String:
      return "string";
    case sql::JsonKind::Array:
      return "array";
    case sql::JsonKind::Object:
      return "object";
  }
  // Reached only if kind() holds a value outside the enumeration.
  return "null";
}

// Expects the caller to have removed any sign; case does not matter. With a payload allowed,
// "nan(abc_1)" has size 10 and the characters checked are the 5 from index 4, "abc_1". An empty
// payload, "nan()", also counts.
bool is_nan_or_infinity_word(std::string_view s, bool allow_nan_payload) {
  std::string w = base::ascii_lower(s);
  if (w == "inf" || w == "infinity" || w == "nan") return true;
  if (allow_nan_payload && w.starts_with("nan(") && w.ends_with(")")) {
    for (char c : std::string_view(w).substr(4, w.size() - 5)) {
      if (!base::is_ascii_alnum(c) && c != '_') return false;
    }
    return true;
  }
  return false;
}

PathResult<PathSequence> double_method(const PathItem& item) {
  constexpr std::string_view kName = "double";
  if (item.is_datetime()) return fail(K::MethodNeedsStringOrNumeric, std::string(kName));
  const JsonTree& v = item.json();
  if (v.is_number()) {
    auto canonical = normalize_numeric_text(v.number_text());
    // A number that fits a double is returned as it stands, with all its digits; only strings are
    // rounded to a double below.
    if (canonical && numeric_text_to_f64(*canonical)) return PathSequence{item};
    return fail(K::InvalidMethodArgument, canonical ? *canonical : v.number_text(),
                std::string(kName), "double precision");
  }
  if (!v.is_string()) return fail(K::MethodNeedsStringOrNumeric, std::string(kName));
  std::string_view s = trim(v.as_string());
  std::string_view word = s;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
  // Caught before the conversion so that these words get their own error instead of the general
  // one for a bad argument.
  if (is_nan_or_infinity_word(word, true))
    return fail(K::NanOrInfinityNotAllowed, std::string(kName));
  auto d = numeric_text_to_f64(v.as_string());
  if (!d)
    return fail(K::InvalidMethodArgument, v.as_string(), std::string(kName), "double precision");
  // The shortest digits that read back as the same double, written positionally.
  sql::ShortestDigits shortest = sql::shortest_digits(*d);
  // No digits means zero, written without a sign.
  if (shortest.count == 0) return one(JsonTree::number("0"));
  // The exponent is that of the first digit. For 1.5 the digits are "15" with exponent 0, so there
  // is one digit before the point and 2 - 1 - 0 = 1 after it. For 1e3 the digit is "1" with
  // exponent 3: the difference is negative, the fraction is clamped to 0, and the text is "1000".
  std::int64_t fraction = std::max(shortest.count - 1 - shortest.exponent, 0);
  auto n = make_numeric(shortest.negative,
                        std::string_view(shortest.digits, static_cast<std::size_t>(shortest.count)),
                        shortest.exponent + 1, static_cast<std::int32_t>(fraction));
  if (!n)
    return fail(K::InvalidMethodArgument, v.as_string(), std::string(kName), "double precision");
  std::string text = render_numeric(*n);
  return one(JsonTree::number(std::move(text)));
}

// Shared by both integer widths; bigint selects the limits and the type named in errors, while
// name is the method shown there. Numbers go through numeric_to_i64, strings through the stricter
// reader below.
PathResult<PathSequence> integer_method(const PathItem& item, std::string_view name, bool bigint) {
  std::string type = bigint ? "bigint" : "integer";
  if (item.is_datetime()) return fail(K::MethodNeedsStringOrNumeric, std::string(name));
  const JsonTree& v = item.json();
  std::int64_t lo =
      bigint ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int32_t>::min();
  std::int64_t hi =
      bigint ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int32_t>::max();
  if (v.is_number()) {
    auto i = numeric_to_i64(v.number_text());
    if (!i || *i < lo || *i > hi) {
      return fail(K::InvalidMethodArgument, canonical_text(v.number_text()), std::string(name),
                  type);
    }
    return one(JsonTree::number(std::to_string(*i)));
  }
  if (!v.is_string()) return fail(K::MethodNeedsStringOrNumeric, std::string(name));
  // An integer text: sign, optional radix prefix, digits with single underscores.
  std::string_view s = trim(v.as_string());
  // Quotes the string as given, with its blanks and sign, although s has been cut down by then.
  auto refuse = [&] {
    return fail(K::InvalidMethodArgument, v.as_string(), std::string(name), type);
  };
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A leading zero alone does not change the base: "010" is ten. A prefix with nothing behind it,
  // "0x", leaves s empty and is refused.
  if (s.size() >= 2 && s[0] == '0') {
    char r = s[1];
    base = (r == 'b' || r == 'B')   ? 2
           : (r == 'o' || r == 'O') ? 8
           : (r == 'x' || r == 'X') ? 16
                                    : 10;
    if (base != 10) s.remove_prefix(2);
  }
  if (s.empty()) return refuse();
  unsigned __int128 magnitude = 0;
  bool last_digit = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      // An underscore must stand between two digits, so "1_000" passes while "_1", "1__0", "1_"
      // and "0x_1" do not.
      if (!last_digit || i + 1 == s.size()) return refuse();
      last_digit = false;
      continue;
    }
    const int d = keldorn::base::hex_value(c);
    // One digit reader serves all bases, so a digit too large for the base must be refused here:
    // the 2 in "0b12", or an "a" in a decimal text.
    if (d < 0 || d >= base) return refuse();
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    // Checked after each digit, so the magnitude is at most 2^64 before the next step and 16 times
    // that still fits 128 bits, however long the text.
    if (magnitude > (static_cast<unsigned __int128>(1) << 64)) return refuse();
    last_digit = true;
  }
  // Negating in 128 bits lets the smallest bigint through, whose magnitude 2^63 has no positive
  // 64-bit form. "-0x1F" gives 1 * 16 + 15 = 31 and then -31.
  __int128 value = negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
  if (value < lo || value > hi) return refuse();
  return one(JsonTree::number(std::to_string(static_cast<std::int64_t>(value))));
}

// Serves .number() and .decimal(). Both first bring the value to canonical numeric text; only an
// op with a precision goes on to the rounding part.
PathResult<PathSequence> number_method(const PathItem& item, const AccessorOp& op) {
  std::string name = op.kind == AccessorKind::Decimal ? "decimal" : "number";
  if (item.is_datetime()) return fail(K::MethodNeedsStringOrNumeric, name);
  const JsonTree& v = item.json();
  std::string canonical;
  if (v.is_number()) {
    auto c = normalize_numeric_text(v.number_text());
    if (!c) return fail(K::InvalidMethodArgument, v.number_text(), name, "numeric");
    canonical = std::move(*c);
  } else if (v.is_string()) {
    std::string_view s = trim(v.as_string());
    std::string_view word = s;
    // Tested before the sign is removed, so only a bare "nan" gets this error, while infinity is
    // refused with or without a sign.
    if (base::ascii_lower(word) == "nan") return fail(K::NanOrInfinityNotAllowed, name);
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
    std::string w = base::ascii_lower(word);
    if (w == "inf" || w == "infinity") return fail(K::NanOrInfinityNotAllowed, name);
    auto c = normalize_numeric_text(s);
    if (!c) return fail(K::InvalidMethodArgument, v.as_string(), name, "numeric");
    canonical = std::move(*c);
  } else {
    return fail(K::MethodNeedsStringOrNumeric, name);
  }
  if (!op.precision) return one(JsonTree::number(std::move(canonical)));
  auto fits_i32 = [](std::int64_t x) {
    return x >= std::numeric_limits<std::int32_t>::min() &&
           x <= std::numeric_limits<std::int32_t>::max();
  };
  std::int64_t p = *op.precision;
  // A precision without a scale means scale 0.
  std::int64_t s = op.scale.value_or(0);
  // The order of these tests decides which error is reported when both arguments are bad: first
  // whether each fits 32 bits, then the range of the precision, then that of the scale.
  if (!fits_i32(p)) return fail(K::DecimalPrecisionNotInteger);
  if (!fits_i32(s)) return fail(K::DecimalScaleNotInteger);
  if (p < 1 || p > 1000) return fail(K::NumericPrecisionOutOfRange, std::to_string(p));
  if (s < -1000 || s > 1000) return fail(K::NumericScaleOutOfRange, std::to_string(s));
  auto rounded = numeric_to_decimal(canonical, p, s);
  if (!rounded) return fail(K::InvalidMethodArgument, canonical, "decimal", "numeric");
  return one(JsonTree::number(std::move(*rounded)));
}

PathResult<PathSequence> boolean_method(const PathItem& item) {
  if (item.is_datetime()) return fail(K::BooleanMethodBadInput);
  const JsonTree& v = item.json();
  if (v.is_bool()) return PathSequence{item};
  if (v.is_number()) {
    auto n = parse_numeric(v.number_text());
    // Rendering first removes exponent notation, which from_chars would not read as an integer.
    std::string text = n ? render_numeric(*n) : v.number_text();
    std::int64_t i = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
    // The whole text must be an integer within 32 bits. For 1.5 the parse stops at the point, and
    // 3000000000 parses but is too large; both are refused.
    if (!n || ec != std::errc() || end != text.data() + text.size() ||
        i < std::numeric_limits<std::int32_t>::min() ||
        i > std::numeric_limits<std::int32_t>::max()) {
      return fail(K::InvalidMethodArgument, canonical_text(v.number_text()), "boolean", "boolean");
    }
    return one(JsonTree::boolean(i != 0));
  }
  if (!v.is_string()) return fail(K::BooleanMethodBadInput);
  std::string s = base::ascii_lower(v.as_string());
  // Accepts any leading part of the word, so "t", "tr" and "y" count as true. The empty string is
  // a prefix of everything and must be excluded. "on" and "off" are listed by hand because "o"
  // alone would fit both and is refused.
  auto prefix_of = [&](std::string_view word) { return !s.empty() && word.starts_with(s); };
  if (prefix_of("true") || prefix_of("yes") || s == "on" || s == "1")
    return one(JsonTree::boolean(true));
  if (prefix_of("false") || prefix_of("no") || s == "of" || s == "off" || s == "0") {
    return one(JsonTree::boolean(false));
  }
  return fail(K::InvalidMethodArgument, v.as_string(), "boolean", "boolean");
}

PathResult<PathSequence> string_method(const PathItem& item) {
  if (item.is_datetime()) return one(JsonTree::string(item.datetime_value().text));
  const JsonTree& v = item.json();
  if (v.is_string()) return PathSequence{item};
  if (v.is_number()) return one(JsonTree::string(canonical_text(v.number_text())));
  if (v.is_bool()) return one(JsonTree::string(v.as_bool() ? "true" : "false"));
  // Null, objects and arrays end here; an array gets this far only in strict mode, as lax mode has
  // unwrapped it.
  return fail(K::StringMethodBadInput);
}

// Yields one object per member, each with the id of the object it came from: if {"a":1,"b":2} is
// the first object met, both results have id 1. An empty object yields nothing. The context's
// keyvalue_ids must be set.
PathResult<PathSequence> keyvalue_method(const EvalContext& ctx, const PathItem& item) {
  if (item.is_datetime() || !item.json().is_object()) return fail(K::KeyValueNeedsObject);
  const JsonTree* node = &item.json();
  KeyValueIds& ids = ctx.keyvalue_ids->get();
  // The object's address is its identity, so meeting it again finds the id it already has. The 0
  // is a placeholder, replaced at once for a new object.
  auto [it, inserted] = ids.ids.try_emplace(node, 0);
  if (inserted) {
    it->second = ++ids.last;
    // Without this hold, a tree made during evaluation could be freed and its address reused, and
    // an unrelated object would then inherit its id. An item with no owning handle has nothing to
    // hold.
    if (item.json_handle().use_count() > 0) ids.owners.push_back(item.json_handle());
  }
  std::string id = std::to_string(it->second);
  PathSequence out;
  for (const auto& m : node->members()) {
    JsonTree::Object pair;
    pair.push_back({"id", JsonTree::number(id)});
    pair.push_back({"key", JsonTree::string(m.key)});
    pair.push_back({"value", m.value});
    out.push_back(PathItem::owned(JsonTree::object(std::move(pair))));
  }
  return out;
}

PathResult<PathSequence> numeric_unary_method(const PathItem& item, AccessorKind kind) {
  // Any kind other than Abs and Ceiling is treated as floor, so callers must pass one of the
  // three.
  std::string name = kind == AccessorKind::Abs       ? "abs"
                     : kind == AccessorKind::Ceiling ? "ceiling"
                                                     : "floor";
  if (item.is_datetime() || !item.json().is_number()) return fail(K::MethodNeedsNumeric, name);
  auto r = kind == AccessorKind::Abs
               ? numeric_abs(item.json().number_text())
               : numeric_ceil_floor(item.json().number_text(), kind == AccessorKind::Ceiling);
  if (!r) return fail(K::NumericOverflow);
  return one(JsonTree::number(std::move(*r)));
}

// The methods that need the item's value as a tree.
PathResult<PathSequence> apply_tree_method(const EvalContext& ctx, const AccessorOp& op) {
  // The current item must be a datetime or already a tree, which apply_method sees to.
  const PathItem& item = *ctx.current;
  switch (op.kind) {
    case AccessorKind::Double:
      return double_method(item);
    case AccessorKind::Ceiling:
    case AccessorKind::Floor:
    case AccessorKind::Abs:
      return numeric_unary_method(item, op.kind);
    case AccessorKind::KeyValue:
      return keyvalue_method(ctx, item);
    case AccessorKind::BigInt:
      return integer_method(item, "bigint", true);
    case AccessorKind::Integer:
      return integer_method(item, "integer", false);
    case AccessorKind::Number:
    case AccessorKind::Decimal:
      return number_method(item, op);
    case AccessorKind::String:
      return string_method(item);
    case AccessorKind::Boolean:
      return boolean_method(item);
    default:
      // Every kind without a case above lands here, so a new method that does not concern
      // datetimes needs its own case.
      return eval_datetime_method(ctx, op);
  }
}

PathResult<PathSequence> apply_method(const EvalContext& ctx, const AccessorOp& op) {
  const PathItem& item = *ctx.current;
  switch (op.kind) {
    // Both are answered from the item itself, which spares building a tree.
    case AccessorKind::Type:
      return one(JsonTree::string(std::string(type_name(item))));
    case AccessorKind::Size:
      if (!item.is_datetime() && item.is_array()) {
        return one(JsonTree::number(std::to_string(item.array_size())));
      }
      if (ctx.strict) return fail(K::SizeNeedsArray);
      // In lax mode a value that is not an array counts as an array of one.
      return one(JsonTree::number("1"));
    default:
      break;
  }
  if (item.is_datetime()) return apply_tree_method(ctx, op);
  auto tree = tree_item(ctx, item);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // The copied context points at the local tree, which outlives the call below. Results must not
  // keep that pointer.
  EvalContext tree_ctx = ctx;
  tree_ctx.current = &*tree;
  return apply_tree_method(tree_ctx, op);
}

}  // namespace

PathResult<PathSequence> eval_item_method(const EvalContext& ctx, const AccessorOp& op) {
  const PathItem& item = *ctx.current;
  // Type and size are asked of the array itself, so they never unwrap it.
  bool unwrap = !ctx.strict && !item.is_datetime() && item.is_array() &&
                op.kind != AccessorKind::Type && op.kind != AccessorKind::Size;
  if (!unwrap) return apply_method(ctx, op);
  // Nested arrays flatten completely; an explicit stack keeps deep arrays off the
  // call stack.
  PathSequence out;
  // Each entry is an array's elements and the index of the next one to visit. [[1,[2]],3] gives 1,
  // 2, 3: an inner array is worked through before its parent goes on. Empty arrays are pushed and
  // popped without adding a result.
  std::vector<std::pair<PathSequence, std::size_t>> stack;
  stack.emplace_back(PathSequence{}, 0);
  item.append_elements(stack.back().first);
  while (!stack.empty()) {
    auto& [elements, next] = stack.back();
    if (next == elements.size()) {
      stack.pop_back();
      continue;
    }
    // Copied out of the stack because the emplace_back below may move the entries, which would
    // leave elements and next dangling. They are not used again after that call.
    PathItem element = elements[next++];
    // Counts arrays as well as plain elements, so even a deep nest of empty arrays can be
    // cancelled.
    if (auto ok = ctx.poll->step(); !ok) return std::unexpected(ok.error());
    if (element.is_array()) {
      stack.emplace_back(PathSequence{}, 0);
      element.append_elements(stack.back().first);
      continue;
    }
    EvalContext element_ctx = ctx;
    element_ctx.current = &element;
    auto r = apply_method(element_ctx, op);
    if (!r) return std::unexpected(std::move(r.error()));
    out.insert(out.end(), std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
  }
  return out;
}

}  // namespace keldorn::json_path
