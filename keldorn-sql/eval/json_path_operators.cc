#include "keldorn-sql/eval/json_path_operators.h"

#include <fmt/format.h>

#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/fts/to_tsvector.h"
#include "keldorn-sql/fts/tsquery_builders.h"
#include "keldorn-sql/fts/tsquery_match.h"
#include "keldorn-sql/json/json_path_args.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "sql-json-path/sql/sql_json_path.h"

namespace keldorn::sql {

namespace {

using Op = BinaryOperator;

bool is_json_kind(const Value& v) {
  return v.tag() == ValueTag::Json || v.tag() == ValueTag::Jsonb;
}

bool is_text_search_kind(const Value& v) {
  return v.tag() == ValueTag::Text || v.tag() == ValueTag::TsVector || v.tag() == ValueTag::TsQuery;
}

std::string type_name(const Value& v) {
  return fmt_data_type(value_data_type(v));
}

SqlResult<void> check_cancel(const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return {};
}

// The items of the right operand's path over the left operand, with no vars and not
// silent.
SqlResult<std::vector<JsonTree>> path_items(const Value& left, const Value& right, bool first_only,
                                            bool use_tz, const buffer::CancelFlag* cancel) {
  if (auto ok = check_cancel(cancel); !ok) return std::unexpected(ok.error());
  if (!is_json_kind(left)) {
    return std::unexpected(SqlError::type_mismatch("JSON or JSONB", type_name(left)));
  }
  CancellationPoll poll(cancel);
  auto target = value_to_json(left, poll);
  if (!target) return std::unexpected(target.error());
  auto text = path_text_arg_interruptible(right, cancel);
  if (!text) return std::unexpected(text.error());
  std::optional<json_path::StatementPathZone> zone;
  if (const auto& slot = json_path_zone())
    zone = json_path::StatementPathZone{slot->zone, slot->date};
  auto path = json_path::compile_json_path(*text, zone, cancel);
  if (!path) return std::unexpected(path.error());
  json_path::PathRun run{nullptr, false, json_path::PathEvalOptions{first_only, use_tz, cancel}};
  auto items = json_path::run_json_path(*path, *target, run);
  if (!items) return std::unexpected(items.error());
  if (auto ok = check_cancel(cancel); !ok) return std::unexpected(ok.error());
  return std::move(**items);
}

SqlResult<Value> path_match(const Value& left, const Value& right,
                            const buffer::CancelFlag* cancel) {
  auto items = path_items(left, right, false, false, cancel);
  if (!items) return std::unexpected(items.error());
  CancellationPoll poll(cancel);
  for (const JsonTree& item : *items) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    if (item.is_bool() && item.as_bool()) return Value::boolean(true);
  }
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  return Value::boolean(false);
}

SqlResult<Value> path_match_tz(const Value& left, const Value& right,
                               const buffer::CancelFlag* cancel) {
  auto items = path_items(left, right, false, true, cancel);
  if (!items) return std::unexpected(items.error());
  if (items->size() != 1) {
    return std::unexpected(
        SqlError::invalid_value("jsonb_path_match_tz: expected exactly one boolean result"));
  }
  if (!(*items)[0].is_bool()) {
    return std::unexpected(SqlError::invalid_value("jsonb_path_match_tz: result is not a boolean"));
  }
  return Value::boolean((*items)[0].as_bool());
}

// text @@ text reads the left side as to_tsvector and the right as plainto_tsquery,
// both under English; a text right of a tsvector is read as plainto_tsquery.
SqlResult<Value> text_search_match(const Value& left, const Value& right,
                                   const buffer::CancelFlag* cancel) {
  Value document = left;
  if (left.tag() == ValueTag::Text && right.tag() != ValueTag::TsVector) {
    auto built = eval_to_tsvector(TextSearchConfig::English, left.as_text(), cancel);
    if (!built) return built;
    document = std::move(*built);
  }
  Value query = right;
  if (right.tag() == ValueTag::Text && document.tag() == ValueTag::TsVector) {
    auto built = plain_text_to_tsquery(TextSearchConfig::English, right.as_text(), cancel);
    if (!built) return built;
    query = std::move(*built);
  }
  if (document.tag() != ValueTag::TsVector || query.tag() != ValueTag::TsQuery) {
    return std::unexpected(
        SqlError::type_mismatch("JSONB @@ text, tsvector @@ tsquery",
                                fmt::format("{} @@ {}", type_name(left), type_name(right))));
  }
  return tsvector_matches(document.bytes(), query.bytes(), cancel);
}

}  // namespace

bool is_json_path_operator(BinaryOperator op) {
  return op == Op::JsonPathExists || op == Op::JsonPathMatch || op == Op::JsonPathExistsTz ||
         op == Op::JsonPathMatchTz;
}

SqlResult<Value> eval_json_path_operator(const Value& left, BinaryOperator op, const Value& right,
                                         const buffer::CancelFlag* cancel) {
  switch (op) {
    case Op::JsonPathExists:
    case Op::JsonPathExistsTz: {
      auto items = path_items(left, right, true, op == Op::JsonPathExistsTz, cancel);
      if (!items) return std::unexpected(items.error());
      return Value::boolean(!items->empty());
    }
    case Op::JsonPathMatchTz:
      return path_match_tz(left, right, cancel);
    default:
      break;
  }
  if (is_json_kind(left) && (right.tag() == ValueTag::Text || right.tag() == ValueTag::Json)) {
    return path_match(left, right, cancel);
  }
  if (is_text_search_kind(left) && is_text_search_kind(right)) {
    return text_search_match(left, right, cancel);
  }
  return std::unexpected(
      SqlError::type_mismatch("JSONB @@ text, tsvector @@ tsquery",
                              fmt::format("{} @@ {}", type_name(left), type_name(right))));
}

}  // namespace keldorn::sql
