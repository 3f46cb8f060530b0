// The keys a GIN index stores for a JSON document, in its two operator classes.
// JsonbOps: 01+key for every member, 02+key+00+text for every member with a scalar
// value, 03+text for every scalar array element. JsonbPathOps: 4-byte little-endian
// hashes of each scalar with the chain of keys above it (arrays do not change the
// chain; integral numbers hash alike whatever their spelling). The walks append keys
// in walk order; `gin_keys` sorts them and drops duplicates, and both the index code and
// the planner's search terms take a document's keys from it, so they agree byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/json/jsonb_header.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

using GinKey = std::vector<std::uint8_t>;

SqlResult<void> gin_ops_keys(const JsonTree& tree, std::vector<GinKey>& keys,
                             CancellationPoll& cancel);
SqlResult<void> gin_path_keys(const JsonTree& tree, std::uint32_t path_hash,
                              std::vector<GinKey>& keys, CancellationPoll& cancel);

// The document's keys in ascending byte order without duplicates; none for NULL.
// Operator class 0 is jsonb_ops, any other jsonb_path_ops. A value of another kind
// fails as the JSON conversion does.
SqlResult<std::vector<GinKey>> gin_keys(const Value& value, std::uint8_t op_class,
                                        const buffer::CancelFlag* cancel);

// The stored hash functions (part of the index format).
std::uint64_t index_hash_bytes(JsonbBytes bytes);
std::uint32_t index_hash32(JsonbBytes bytes);

// A scalar's text: a string's characters, a number's text, "true", "false", "null";
// none for arrays and objects. Strings are copied with the flag in 8192-byte pieces.
SqlResult<std::optional<std::string>> json_scalar_text(const JsonTree& node,
                                                       const buffer::CancelFlag* flag);

}  // namespace keldorn::sql
