/*
 * Runs a compiled path by filling one EvalContext and handing the path's body to the expression or
 * predicate evaluator. Both forms of target become a root PathItem and meet in eval_from_root, so
 * the two overloads differ only in how that item is made. eval_json_path goes one step further and
 * turns each resulting item into a tree of its own through path_item_json.
 */
#include "sql-json-path/eval/json_path_eval.h"

#include <chrono>

#include "keldorn-sql/json/jsonb_decoder.h"
#include "sql-json-path/eval/path_eval_steps.h"

namespace keldorn::json_path {

namespace {

// Today's date in the zone, from the system clock.
PathDate today_in(const sql::TimeZone& zone) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // The offset is added before the cut into days, so the date is the zone's own: 23:30 UTC at an
  // offset of 3600 seconds already gives the next day.
  std::int64_t local = seconds + zone.utc_offset_seconds(seconds, 0);
  // Rounds toward negative infinity, where plain division would put the last second before the
  // epoch on day 0: local -1 gives -((1 + 86399) / 86400) = -1, and -86400 gives -1 too.
  std::int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  return PathDate{static_cast<std::int32_t>(days)};
}

// The context points at root, ids, decoded and poll, which live no longer than this call, so it
// must not be kept past the return.
PathResult<PathSequence> eval_from_root(const JsonPath& path, const PathItem& root,
                                        const JsonTree* vars, PathEvalOptions options) {
  static const sql::TimeZoneHandle kUtc = sql::utc_time_zone();
  const sql::TimeZone& zone = path.zone && *path.zone ? **path.zone : *kUtc;
  MadeOnFirstUse<KeyValueIds> ids;
  MadeOnFirstUse<DecodedNodes> decoded;
  EvalPoll poll(options.cancel);
  EvalContext ctx;
  ctx.current = &root;
  ctx.root = &root;
  ctx.vars = vars;
  ctx.zone = &zone;
  ctx.keyvalue_ids = &ids;
  ctx.decoded = &decoded;
  ctx.poll = &poll;
  // The clock is read at most once per evaluation, so every step sees the same date even if
  // midnight passes meanwhile.
  ctx.statement_date = path.statement_date ? *path.statement_date : today_in(zone);
  ctx.strict = path.mode == PathMode::Strict;
  ctx.first_result_only = options.first_result_only;
  ctx.use_tz = options.use_tz;
  if (!path.body.is_predicate()) return eval_path_expr(ctx, path.body.expr());
  auto truth = eval_path_predicate(ctx, path.body.predicate());
  if (!truth) return std::unexpected(std::move(truth.error()));
  PathSequence out;
  out.push_back(PathItem::owned(*truth == PathTruth::Unknown
                                    ? JsonTree::null()
                                    : JsonTree::boolean(*truth == PathTruth::True)));
  return out;
}

}  // namespace

PathResult<PathSequence> eval_json_path_items(const JsonPath& path, const JsonTree& target,
                                              const JsonTree* vars, PathEvalOptions options) {
  return eval_from_root(path, PathItem::ref(&target), vars, options);
}

PathResult<PathSequence> eval_json_path_items(const JsonPath& path, sql::JsonbBytes target,
                                              const JsonTree* vars, PathEvalOptions options) {
  return eval_from_root(path, PathItem::jsonb(target), vars, options);
}

PathResult<JsonTree> path_item_json(const PathItem& item) {
  if (item.is_datetime()) return JsonTree::string(item.datetime_value().text);
  if (!item.is_jsonb()) return item.json();
  auto tree = sql::decode_jsonb(item.jsonb_node());
  if (!tree)
    return std::unexpected(path_error(PathErrorKind::StoredValueInvalid, tree.error().text()));
  return std::move(*tree);
}

PathResult<std::vector<JsonTree>> eval_json_path(const JsonPath& path, const JsonTree& target,
                                                 const JsonTree* vars, PathEvalOptions options) {
  auto items = eval_json_path_items(path, target, vars, options);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<JsonTree> out;
  out.reserve(items->size());
  for (const PathItem& item : *items) {
    // One item that cannot be decoded fails the whole call, and the trees built so far are
    // dropped.
    auto tree = path_item_json(item);
    if (!tree) return std::unexpected(std::move(tree.error()));
    out.push_back(std::move(*tree));
  }
  return out;
}

}  // namespace keldorn::json_path
