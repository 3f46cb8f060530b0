#include "keldorn-sql/executor/ddl/index_terms.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/json/jsonb_gin_keys.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

SqlResult<std::vector<std::vector<std::uint8_t>>> gin_keys(const Value& value,
                                                           std::uint8_t op_class,
                                                           const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  if (auto ok = poll.check(); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<GinKey> keys;
  if (value.is_null()) {
    if (auto ok = poll.check(); !ok) return std::unexpected(std::move(ok.error()));
    return keys;
  }
  auto tree = value_to_json(value, poll);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto collected =
      op_class == 0 ? gin_ops_keys(*tree, keys, poll) : gin_path_keys(*tree, 0, keys, poll);
  if (!collected) return std::unexpected(std::move(collected.error()));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (auto ok = poll.check(); !ok) return std::unexpected(std::move(ok.error()));
  return keys;
}

SqlResult<std::vector<IndexTerm>> fts_index_terms(const Value& value, std::uint8_t source,
                                                  std::uint8_t parameter,
                                                  const buffer::CancelFlag* cancel) {
  std::vector<IndexTerm> terms;
  if (source == 0) {
    auto keys = gin_keys(value, parameter, cancel);
    if (!keys) return std::unexpected(std::move(keys.error()));
    terms.reserve(keys->size());
    for (std::size_t i = 0; i < keys->size(); ++i) {
      if (i % CancellationPoll::kStepsPerRead == 0 && buffer::is_cancelled(cancel)) {
        return std::unexpected(interrupted_error());
      }
      terms.push_back({std::move((*keys)[i]), {}});
    }
    if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    return terms;
  }
  if (source != 1) return terms;
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  if (parameter >= 2) {
    return std::unexpected(
        SqlError::invalid_value(fmt::format("unknown FTS config_id: {}", parameter)));
  }
  if (value.is_null()) return terms;
  return std::unexpected(not_available_yet("FTS index terms", kFullTextSubsystem));
}

std::vector<std::uint8_t> make_posting_key(std::span<const std::uint8_t> term,
                                           std::span<const std::uint8_t> row_key) {
  std::vector<std::uint8_t> key;
  key.reserve(term.size() + 1 + row_key.size());
  key.insert(key.end(), term.begin(), term.end());
  key.push_back(kPostingSeparator);
  key.insert(key.end(), row_key.begin(), row_key.end());
  return key;
}

}  // namespace keldorn::sql
