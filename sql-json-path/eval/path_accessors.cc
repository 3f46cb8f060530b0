/*
 * Applies one accessor of a path to the current item and gives the items it selects. eval_accessor
 * dispatches by kind and returns a new sequence, while eval_accessor_into appends to the caller's
 * and falls back to eval_accessor for shapes it does not handle directly. Both must select the
 * same items, so a change to a step in one has to be matched in the other. For members and
 * elements, strict mode reports a value of the wrong shape as an error, where lax mode unwraps an
 * array, treats a single value as an array of one or selects nothing.
 */
#include <limits>

#include "sql-json-path/eval/path_eval_steps.h"
#include "sql-json-path/numeric/numeric.h"

namespace keldorn::json_path {

namespace {

using K = PathErrorKind;

PathResult<PathSequence> accessor_failure(PathErrorKind kind, std::string value = {}) {
  return std::unexpected(path_error(kind, std::move(value)));
}

// The candidates of member, wildcard, descendant and filter steps: a lax array's
// elements (one level), else the item itself.
PathSequence candidates(const EvalContext& ctx, const PathItem& item) {
  PathSequence out;
  // One level only: [[1], 2] gives [1] and 2, with the inner array left whole. The datetime test
  // comes first here and in the other steps, before the current item is asked for its JSON shape.
  if (!item.is_datetime() && !ctx.strict && item.is_array()) {
    item.append_elements(out);
  } else {
    out.push_back(item);
  }
  return out;
}

PathResult<PathSequence> member(const EvalContext& ctx, const std::string& key) {
  const PathItem& item = *ctx.current;
  if (item.is_datetime()) {
    if (ctx.strict) return accessor_failure(K::MemberAccessorNotObject);
    return PathSequence{};
  }
  // The common case, one object, without building a candidate list.
  if (item.is_object()) {
    if (auto value = item.member(key)) return PathSequence{std::move(*value)};
    if (ctx.strict) return accessor_failure(K::KeyNotFound, key);
    return PathSequence{};
  }
  PathSequence out;
  for (const PathItem& c : candidates(ctx, item)) {
    if (!c.is_object()) {
      if (ctx.strict) return accessor_failure(K::MemberAccessorNotObject);
      return PathSequence{};
    }
    auto value = c.member(key);
    if (!value) {
      if (ctx.strict) return accessor_failure(K::KeyNotFound, key);
      return PathSequence{};
    }
    out.push_back(std::move(*value));
  }
  return out;
}

PathResult<PathSequence> member_wildcard(const EvalContext& ctx) {
  const PathItem& item = *ctx.current;
  if (item.is_datetime()) {
    if (ctx.strict) return accessor_failure(K::WildcardMemberAccessorNotObject);
    return PathSequence{};
  }
  PathSequence out;
  for (const PathItem& c : candidates(ctx, item)) {
    if (!c.is_object()) {
      if (ctx.strict) return accessor_failure(K::WildcardMemberAccessorNotObject);
      return PathSequence{};
    }
    c.for_each_member([&](std::string_view, PathItem value) { out.push_back(std::move(value)); });
  }
  return out;
}

bool level_zero_selected(const DescendantLevels& levels) {
  switch (levels.kind) {
    case DescendantLevels::Kind::All:
      return true;
    case DescendantLevels::Kind::One:
      return levels.first.last || levels.first.depth == 0;
    case DescendantLevels::Kind::Range:
      return levels.first.last || levels.first.depth == 0;
  }
  return false;
}

// Breadth-first over objects only: arrays below level 0 are not entered. One flat list
// of nodes and the boundaries of its levels; no recursion.
PathResult<PathSequence> descendant(const EvalContext& ctx, const DescendantLevels& levels) {
  const PathItem& item = *ctx.current;
  // A datetime has no members to descend into, so its level 0 is also its last level, and it is
  // returned when the selection starts at either.
  if (item.is_datetime()) {
    if (level_zero_selected(levels)) return PathSequence{item};
    return PathSequence{};
  }
  constexpr auto kUnbounded = std::numeric_limits<std::uint64_t>::max();
  // The walk need not go below the last level asked for: level 1 alone stops it once level 1 is
  // listed. Without a numeric end it runs until a level adds no nodes.
  std::uint64_t deepest = kUnbounded;
  if (levels.kind == DescendantLevels::Kind::One && !levels.first.last) {
    deepest = levels.first.depth;
  } else if (levels.kind == DescendantLevels::Kind::Range && !levels.last.last) {
    deepest = levels.last.depth;
  }
  PathSequence nodes = candidates(ctx, item);
  std::vector<std::size_t> starts{0};  // level k is nodes[starts[k] .. starts[k+1])
  std::uint64_t level = 0;
  // Each pass expands one level and appends the next. For {"a": {"b": 1}} the nodes become the
  // root, {"b": 1} and 1, while starts grows from {0} to {0, 1, 2}.
  while (level < deepest) {
    std::size_t begin = starts.back();
    std::size_t end = nodes.size();
    for (std::size_t i = begin; i < end; ++i) {
      if (auto ok = ctx.poll->step(); !ok) return std::unexpected(ok.error());
      // nodes may grow while this level is read: take the item by value.
      PathItem node = nodes[i];
      if (!node.is_object()) continue;
      node.for_each_member(
          [&](std::string_view, PathItem value) { nodes.push_back(std::move(value)); });
    }
    // The level just read had no members, so it is the deepest. Leaving before starts grows keeps
    // an empty level out of the list.
    if (nodes.size() == end) break;
    starts.push_back(end);
    ++level;
  }
  // The closing boundary lets starts[k + 1] be read for the deepest level too: the example ends as
  // {0, 1, 2, 3}, and its last_level is 4 - 2 = 2.
  starts.push_back(nodes.size());
  // Levels 0 .. L are non-empty (level 0 may be empty when a lax array has none).
  std::uint64_t last_level = starts.size() - 2;
  if (starts[1] == 0) return PathSequence{};
  std::uint64_t from = 0;
  std::uint64_t to = last_level;
  switch (levels.kind) {
    case DescendantLevels::Kind::All:
      break;
    case DescendantLevels::Kind::One:
      from = to = levels.first.last ? last_level : levels.first.depth;
      break;
    case DescendantLevels::Kind::Range:
      from = levels.first.last ? last_level : levels.first.depth;
      to = levels.last.last ? last_level : std::min<std::uint64_t>(levels.last.depth, last_level);
      break;
  }
  // Must come before starts is indexed: level 5 asked of a tree whose last_level is 2 gives from =
  // 5 and selects nothing, as does a range whose start lies past its end.
  if (from > to || from > last_level) return PathSequence{};
  to = std::min(to, last_level);
  return PathSequence(nodes.begin() + static_cast<std::ptrdiff_t>(starts[from]),
                      nodes.begin() + static_cast<std::ptrdiff_t>(starts[to + 1]));
}

PathResult<PathSequence> element_wildcard(const EvalContext& ctx) {
  const PathItem& item = *ctx.current;
  if (item.is_datetime() || !item.is_array()) {
    if (ctx.strict) return accessor_failure(K::WildcardArrayAccessorNotArray);
    return PathSequence{item};
  }
  PathSequence out;
  item.append_elements(out);
  // With first_result_only set in lax mode the rest is cut off here, so a step applied to this
  // result afterwards sees just the first element.
  if (!ctx.strict && ctx.first_result_only && out.size() > 1) out.resize(1);
  return out;
}

PathResult<std::int64_t> subscript_index(const EvalContext& ctx, std::uint64_t length,
                                         const PathExpr& expr) {
  // The copy gives the subscript expression the length of this array, while the caller's context
  // keeps its own value when subscripts are nested.
  EvalContext sub = ctx;
  sub.array_length = length;
  auto seq = eval_path_expr(sub, expr);
  if (!seq) return std::unexpected(std::move(seq.error()));
  if (seq->size() != 1 || (*seq)[0].is_datetime() || !(*seq)[0].is_number()) {
    return std::unexpected(path_error(K::SubscriptNotNumeric));
  }
  auto n = parse_numeric((*seq)[0].number_text());
  if (!n) return std::unexpected(path_error(K::SubscriptOutOfIntegerRange));
  n->negative = n->negative && n->weight > 0;
  std::string integer = render_numeric(*n, 0);
  std::int64_t value = 0;
  bool negative = integer.starts_with('-');
  std::string_view digits(integer);
  if (negative) digits.remove_prefix(1);
  // 2147483647 has ten digits, so a longer text is refused before the loop, and what remains is at
  // most 9999999999, which fits in 64 bits. The 32-bit test below then catches ten-digit values
  // such as 2147483648.
  if (digits.size() > 10) return std::unexpected(path_error(K::SubscriptOutOfIntegerRange));
  for (char c : digits) value = value * 10 + (c - '0');
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(path_error(K::SubscriptOutOfIntegerRange));
  }
  return value;
}

PathResult<PathSequence> element(const EvalContext& ctx, const std::vector<PathSubscript>& subs) {
  const PathItem& item = *ctx.current;
  bool is_array = !item.is_datetime() && item.is_array();
  if (!is_array && ctx.strict) return accessor_failure(K::ArrayAccessorNotArray);
  PathSequence elements;
  if (is_array) item.append_elements(elements);
  // In lax mode a value that is no array counts as an array of one: on 5, $[0] gives 5 and $[1]
  // gives nothing.
  std::uint64_t length = is_array ? elements.size() : 1;
  // Returns a copy, not a moved element, because subscripts may name one element twice: [0, 0]
  // gives it two times.
  auto element_at = [&](std::int64_t i) {
    return is_array ? elements[static_cast<std::size_t>(i)] : item;
  };
  auto len = static_cast<std::int64_t>(length);
  PathSequence out;
  for (const PathSubscript& s : subs) {
    auto from = subscript_index(ctx, length, *s.from);
    if (!from) return std::unexpected(std::move(from.error()));
    if (!s.to) {
      if (*from >= 0 && *from < len) {
        out.push_back(element_at(*from));
      } else if (ctx.strict) {
        return accessor_failure(K::SubscriptOutOfBounds);
      }
      continue;
    }
    auto to = subscript_index(ctx, length, *s.to);
    if (!to) return std::unexpected(std::move(to.error()));
    std::int64_t a = *from;
    std::int64_t b = *to;
    if (ctx.strict) {
      if (a < 0 || b < 0 || a > b) return accessor_failure(K::SubscriptOutOfBounds);
      // The bound is tested inside the loop, so it ends at the array's end however large b is. [1
      // to 3] on three elements appends 1 and 2, then fails at 3, and out is dropped.
      for (std::int64_t i = a; i <= b; ++i) {
        if (i >= len) return accessor_failure(K::SubscriptOutOfBounds);
        out.push_back(element_at(i));
      }
      continue;
    }
    // Lax ranges are clipped to the array: [-1 to 5] on three elements gives elements 0, 1 and 2.
    // A range that ends below 0 or starts past its end gives nothing.
    if (b < 0) continue;
    a = std::max<std::int64_t>(a, 0);
    for (std::int64_t i = a; i <= b && i < len; ++i) out.push_back(element_at(i));
  }
  return out;
}

// The candidates the predicate holds for, appended to `out`: the item itself, or in lax
// mode an array's elements, read in place.
PathResult<void> filter_into(const EvalContext& ctx, const PathPredicate& predicate,
                             PathSequence& out) {
  const PathItem& item = *ctx.current;
  if (item.is_datetime() || ctx.strict || !item.is_array()) {
    // The one candidate is the item itself, which the context already holds.
    if (auto ok = ctx.poll->step(); !ok) return std::unexpected(ok.error());
    auto truth = eval_path_predicate(ctx, predicate);
    if (!truth) return std::unexpected(std::move(truth.error()));
    if (*truth == PathTruth::True) out.push_back(item);
    return {};
  }
  PathResult<void> status;
  // The callback returns false to stop the iteration, so an error has to leave through status.
  // Items appended before the error stay in out.
  item.for_each_element([&](PathItem c) {
    if (auto ok = ctx.poll->step(); !ok) {
      status = std::unexpected(ok.error());
      return false;
    }
    EvalContext candidate_ctx = ctx;
    // The predicate reads c through this pointer, so c may be moved into out only after the
    // predicate has returned.
    candidate_ctx.current = &c;
    auto truth = eval_path_predicate(candidate_ctx, predicate);
    if (!truth) {
      status = std::unexpected(std::move(truth.error()));
      return false;
    }
    if (*truth != PathTruth::True) return true;
    out.push_back(std::move(c));
    return !ctx.first_result_only;
  });
  return status;
}

PathResult<void> append(PathResult<PathSequence> results, PathSequence& out) {
  if (!results) return std::unexpected(std::move(results.error()));
  // An empty out takes over the new vector whole; otherwise the items are moved in behind those
  // already there, which keeps their order.
  if (out.empty()) {
    out = std::move(*results);
  } else {
    out.insert(out.end(), std::make_move_iterator(results->begin()),
               std::make_move_iterator(results->end()));
  }
  return {};
}

}  // namespace

// Member needs op.text and Filter needs op.filter to be set. Kinds not listed go to
// eval_item_method, so a new structural accessor needs its own case here.
PathResult<PathSequence> eval_accessor(const EvalContext& ctx, const AccessorOp& op) {
  switch (op.kind) {
    case AccessorKind::Member:
      return member(ctx, *op.text);
    case AccessorKind::MemberWildcard:
      return member_wildcard(ctx);
    case AccessorKind::Descendant:
      return descendant(ctx, op.levels);
    case AccessorKind::ElementWildcard:
      return element_wildcard(ctx);
    case AccessorKind::Element:
      return element(ctx, op.subscripts);
    case AccessorKind::Filter: {
      PathSequence out;
      if (auto ok = filter_into(ctx, *op.filter, out); !ok) return std::unexpected(ok.error());
      return out;
    }
    default:
      return eval_item_method(ctx, op);
  }
}

// The common steps write straight into `out`: a member of one object, the elements of
// one array, a filter; the others append the sequence eval_accessor gives.
PathResult<void> eval_accessor_into(const EvalContext& ctx, const AccessorOp& op,
                                    PathSequence& out) {
  const PathItem& item = *ctx.current;
  switch (op.kind) {
    case AccessorKind::Member:
      // A break, here and under ElementWildcard, leads to the general path at the end, which
      // unwraps arrays and raises the strict errors. Nothing has been appended by then, so no item
      // is doubled.
      if (item.is_datetime() || !item.is_object()) break;
      if (auto value = item.member(*op.text)) {
        out.push_back(std::move(*value));
      } else if (ctx.strict) {
        return std::unexpected(path_error(K::KeyNotFound, *op.text));
      }
      return {};
    case AccessorKind::ElementWildcard: {
      if (item.is_datetime() || !item.is_array()) break;
      const bool first_only = !ctx.strict && ctx.first_result_only;
      item.for_each_element([&](PathItem e) {
        out.push_back(std::move(e));
        return !first_only;
      });
      return {};
    }
    case AccessorKind::Filter:
      return filter_into(ctx, *op.filter, out);
    default:
      break;
  }
  return append(eval_accessor(ctx, op), out);
}

}  // namespace keldorn::json_path
