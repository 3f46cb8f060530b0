// Lookups by one accessor or a simple path. On JSONB they read node headers up to the
// selected element and give its byte range (header and payload), copying nothing; on
// trees they give a node. Finding nothing (a missing key, an index outside the array, a
// scalar in the way) is never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "keldorn-sql/json/json_path_args.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/json/jsonb_header.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// The element of a root array (negative from the end); none for another root.
SqlResult<std::optional<JsonbBytes>> jsonb_array_element(JsonbBytes bytes, std::int64_t index);
SqlResult<std::optional<JsonbBytes>> jsonb_array_element_interruptible(JsonbBytes bytes,
                                                                       std::int64_t index,
                                                                       CancellationPoll& poll);
// The value of the first member of a root object whose key has exactly these bytes.
SqlResult<std::optional<JsonbBytes>> jsonb_object_field(JsonbBytes bytes, std::string_view key);
SqlResult<std::optional<JsonbBytes>> jsonb_object_field_interruptible(JsonbBytes bytes,
                                                                      std::string_view key,
                                                                      CancellationPoll& poll);

// An INTEGER accessor on an array, a TEXT accessor on an object; none otherwise.
const JsonTree* json_tree_get(const JsonTree& tree, const Value& accessor);
// The path walk: keys on objects, indexes on arrays (a key that reads as an integer
// serves as an index there); wildcards select nothing.
const JsonTree* json_tree_get_path(const JsonTree& tree, const JsonSimplePath& path);
SqlResult<const JsonTree*> json_tree_get_path_interruptible(const JsonTree& tree,
                                                            const JsonSimplePath& path,
                                                            CancellationPoll& poll);
// The strict walk that finds a node to change: keys only on objects, indexes only on
// arrays.
JsonTree* json_tree_walk_path(JsonTree& tree, const JsonSimplePath& path);

}  // namespace keldorn::sql
