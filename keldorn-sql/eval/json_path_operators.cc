/*
 * Evaluates the JSON path operators and the text-search form of `@@`. eval_json_path_operator
 * picks the route from the operator and, for `@@`, from the operand types. Path questions go
 * through ask_path, which reads the document, compiles the path, runs it and interprets the item
 * list. Text search converts plain text operands as needed before matching a tsvector against a
 * tsquery.
 */
#include "keldorn-sql/eval/json_path_operators.h"

#include <fmt/format.h>

#include "keldorn-sql/eval/compiled_path_memo.h"
#include "keldorn-sql/fts/to_tsvector.h"
#include "keldorn-sql/fts/tsquery_builders.h"
#include "keldorn-sql/fts/tsquery_match.h"
#include "keldorn-sql/json/json_path_args.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/value_type_name.h"
#include "sql-json-path/sql/sql_json_path.h"

namespace keldorn::sql {

namespace {

using Op = BinaryOperator;

bool is_json_path_operand(const Value& v) {
  return v.tag() == ValueTag::Json || v.tag() == ValueTag::Jsonb;
}

bool is_text_search_kind(const Value& v) {
  return v.tag() == ValueTag::Text || v.tag() == ValueTag::TsVector || v.tag() == ValueTag::TsQuery;
}

SqlResult<void> check_cancel(const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return {};
}

// Whether the right operand's path over the left operand, with no vars and not silent,
// yields an item; with `match`, whether any item is JSON true; with `single`, the
// match's one boolean item or the shape errors.
enum class PathQuestion : std::uint8_t { Exists, Match, SingleMatch };

SqlResult<Value> ask_path(const Value& left, const Value& right, PathQuestion question, bool use_tz,
                          const buffer::CancelFlag* cancel) {
  // The flag is read before the type check, so a cancelled call reports the interruption even for
  // a wrong operand.
  if (auto ok = check_cancel(cancel); !ok) return std::unexpected(ok.error());
  if (!is_json_path_operand(left)) {
    return std::unexpected(SqlError::type_mismatch("JSON or JSONB", value_type_name(left)));
  }
  CancellationPoll poll(cancel);
  auto target = json_path::PathTarget::read(left, poll);
  if (!target) return std::unexpected(target.error());
  auto text = path_text_arg_interruptible(right, cancel);
  if (!text) return std::unexpected(text.error());
  auto path = compile_path_into(nullptr, std::move(*text), cancel);
  if (!path) return std::unexpected(path.error());
  // One item settles existence. The match questions need more: a true may come late in the list,
  // and SingleMatch must see a second item to reject it.
  const bool first_only = question == PathQuestion::Exists;
  json_path::PathRun run{nullptr, false, json_path::PathEvalOptions{first_only, use_tz, cancel}};
  auto items = json_path::run_json_path(**path, *target, run);
  if (!items) return std::unexpected(items.error());
  // A cancellation that arrived during the run wins over the finished result.
  if (auto ok = check_cancel(cancel); !ok) return std::unexpected(ok.error());
  const json_path::PathSequence& list = **items;
  // The order of tests matters: as_bool is reached only for an item known to be a boolean and not
  // a datetime.
  auto is_true = [](const json_path::PathItem& item) {
    return !item.is_datetime() && item.is_bool() && item.as_bool();
  };
  switch (question) {
    case PathQuestion::Exists:
      // The items' values play no part: a path that yields a single false still exists.
      return Value::boolean(!list.empty());
    case PathQuestion::Match:
      // Non-boolean items are passed over without error, and an empty list gives false. The items
      // false, 1, true give true.
      for (const json_path::PathItem& item : list) {
        if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
        if (is_true(item)) return Value::boolean(true);
      }
      if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
      return Value::boolean(false);
    case PathQuestion::SingleMatch:
      break;
  }
  // No items and several items are both errors here: two true items satisfy Match but fail this
  // test.
  if (list.size() != 1) {
    return std::unexpected(
        SqlError::invalid_value("jsonb_path_match_tz: expected exactly one boolean result"));
  }
  if (list[0].is_datetime() || !list[0].is_bool()) {
    return std::unexpected(SqlError::invalid_value("jsonb_path_match_tz: result is not a boolean"));
  }
  return Value::boolean(list[0].as_bool());
}

// text @@ text reads the left side as to_tsvector and the right as plainto_tsquery,
// both under English; a text right of a tsvector is read as plainto_tsquery. A tsquery
// left of a tsvector matches as the pair the other way round.
SqlResult<Value> text_search_match(const Value& left, const Value& right,
                                   const buffer::CancelFlag* cancel) {
  // Only the operand order differs, so the pair is swapped and nothing is converted.
  if (left.tag() == ValueTag::TsQuery && right.tag() == ValueTag::TsVector) {
    return tsvector_matches(right.bytes(), left.bytes(), cancel);
  }
  Value document = left;
  // Text beside a tsvector on the right stays text and ends in the type error below, since `text
  // @@ tsvector` has no query side.
  if (left.tag() == ValueTag::Text && right.tag() != ValueTag::TsVector) {
    auto built = eval_to_tsvector(TextSearchConfig::English, left.as_text(), cancel);
    if (!built) return built;
    document = std::move(*built);
  }
  Value query = right;
  // This tests document rather than left, so it also covers a text left operand that was just
  // converted. For `tsquery @@ text`, document is no tsvector and the pair is rejected.
  if (right.tag() == ValueTag::Text && document.tag() == ValueTag::TsVector) {
    auto built = plain_text_to_tsquery(TextSearchConfig::English, right.as_text(), cancel);
    if (!built) return built;
    query = std::move(*built);
  }
  if (document.tag() != ValueTag::TsVector || query.tag() != ValueTag::TsQuery) {
    // The message names the types of left and right as given, not those after conversion.
    return std::unexpected(SqlError::type_mismatch(
        "JSONB @@ text, tsvector @@ tsquery",
        fmt::format("{} @@ {}", value_type_name(left), value_type_name(right))));
  }
  return tsvector_matches(document.bytes(), query.bytes(), cancel);
}

}  // namespace

bool is_json_path_operator(BinaryOperator op) {
  return op == Op::JsonPathExists || op == Op::JsonPathMatch || op == Op::JsonPathExistsTz ||
         op == Op::JsonPathMatchTz;
}

// The three operators handled in the switch fix their question directly. Any other operator falls
// through and is treated as plain `@@`, whose meaning depends on the operand types.
SqlResult<Value> eval_json_path_operator(const Value& left, BinaryOperator op, const Value& right,
                                         const buffer::CancelFlag* cancel) {
  switch (op) {
    case Op::JsonPathExists:
    case Op::JsonPathExistsTz:
      return ask_path(left, right, PathQuestion::Exists, op == Op::JsonPathExistsTz, cancel);
    case Op::JsonPathMatchTz:
      return ask_path(left, right, PathQuestion::SingleMatch, true, cancel);
    default:
      break;
  }
  // The path may come as text or as a JSON value; a JSONB right operand matches neither route and
  // gives the type error.
  if (is_json_path_operand(left) &&
      (right.tag() == ValueTag::Text || right.tag() == ValueTag::Json)) {
    return ask_path(left, right, PathQuestion::Match, false, cancel);
  }
  // JSON and JSONB are not text-search kinds, so this route never competes with the one above.
  if (is_text_search_kind(left) && is_text_search_kind(right)) {
    return text_search_match(left, right, cancel);
  }
  return std::unexpected(SqlError::type_mismatch(
      "JSONB @@ text, tsvector @@ tsquery",
      fmt::format("{} @@ {}", value_type_name(left), value_type_name(right))));
}

}  // namespace keldorn::sql
