/*
 * Walks the tree one level at a time. `collect_path_matches` starts from the root alone, and for
 * each segment `step_from` appends what every current node yields to `next`, which then becomes
 * `current`. A node the segment does not fit adds nothing and is no error, and an empty path
 * returns just the root.
 */
#include "keldorn-sql/json/json_path_matches.h"

namespace keldorn::sql {
namespace {

void step_from(const JsonTree& node, const PathSegment& segment,
               std::vector<const JsonTree*>& next) {
  if (node.is_array()) {
    const JsonTree::Array& elements = node.as_array();
    if (std::holds_alternative<PathWildcard>(segment)) {
      for (const JsonTree& element : elements) next.push_back(&element);
    } else if (const auto* index = std::get_if<std::int64_t>(&segment)) {
      const auto size = static_cast<std::int64_t>(elements.size());
      const std::int64_t at = *index < 0 ? *index + size : *index;
      // With three elements, -1 becomes 2 and picks the last, while -4 becomes -1 and 3 stays 3,
      // so both are dropped.
      if (at >= 0 && at < size) next.push_back(&elements[static_cast<std::size_t>(at)]);
    }
  } else if (node.is_object()) {
    if (const auto* key = std::get_if<std::string>(&segment)) {
      if (const JsonTree* member = node.find(*key)) next.push_back(member);
    }
  }
}

}  // namespace

SqlResult<std::vector<const JsonTree*>> collect_path_matches(const JsonTree& root,
                                                             const JsonSimplePath& segments,
                                                             CancellationPoll& poll) {
  std::vector<const JsonTree*> current{&root};
  std::vector<const JsonTree*> next;
  for (const PathSegment& segment : segments) {
    next.clear();
    for (const JsonTree* node : current) {
      if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
      step_from(*node, segment, next);
    }
    current.swap(next);
  }
  // The loop has already applied this wildcard once. This pass opens arrays one level more and,
  // unlike a wildcard step, keeps nodes that are not arrays.
  if (!segments.empty() && std::holds_alternative<PathWildcard>(segments.back())) {
    next.clear();
    for (const JsonTree* node : current) {
      if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
      if (node->is_array()) {
        for (const JsonTree& element : node->as_array()) next.push_back(&element);
      } else {
        next.push_back(node);
      }
    }
    current.swap(next);
  }
  return current;
}

}  // namespace keldorn::sql
