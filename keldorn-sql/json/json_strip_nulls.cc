/*
 * Works through the tree from an explicit list of nodes, dropping the null members of each object
 * before its remaining values are queued.
 */
#include "keldorn-sql/json/json_strip_nulls.h"

#include <string>
#include <vector>

namespace keldorn::sql {

SqlResult<void> strip_json_nulls(JsonTree& tree, CancellationPoll& poll) {
  std::vector<JsonTree*> pending{&tree};
  std::vector<std::string> null_keys;
  while (!pending.empty()) {
    JsonTree* node = pending.back();
    pending.pop_back();
    if (auto ok = poll.step(); !ok) return ok;
    if (node->is_array()) {
      for (JsonTree& element : node->as_array()) pending.push_back(&element);
    } else if (node->is_object()) {
      null_keys.clear();
      // Keys are collected first, because erasing inside this loop would invalidate its iterators.
      for (const JsonMember& member : node->members()) {
        if (auto ok = poll.step(); !ok) return ok;
        if (member.value.is_null()) null_keys.push_back(member.key);
      }
      for (const std::string& key : null_keys) node->erase(key);
      // Queued only after the erasures, which shift members and would leave earlier pointers on
      // the wrong nodes.
      for (const JsonMember& member : node->members()) pending.push_back(node->find(member.key));
    }
  }
  return {};
}

}  // namespace keldorn::sql
