/*
 * Swaps an item that holds jsonb bytes for a shared decoded tree, kept in the context under the
 * bytes' address so that the same node is decoded once.
 */
#include "keldorn-sql/json/jsonb_decoder.h"
#include "sql-json-path/eval/path_eval_steps.h"

namespace keldorn::json_path {

PathResult<PathItem> tree_item(const EvalContext& ctx, const PathItem& item) {
  if (!item.is_jsonb()) return item;
  const sql::JsonbBytes node = item.jsonb_node();
  auto& trees = ctx.decoded->get().trees;
  auto [it, inserted] = trees.try_emplace(node.data());
  if (inserted) {
    auto tree = sql::decode_jsonb(node);
    if (!tree) {
      // A failed decode must not leave a null tree behind for the next call.
      trees.erase(it);
      return std::unexpected(path_error(PathErrorKind::StoredValueInvalid, tree.error().text()));
    }
    it->second = std::make_shared<const JsonTree>(std::move(*tree));
  }
  return PathItem::shared(it->second);
}

}  // namespace keldorn::json_path
