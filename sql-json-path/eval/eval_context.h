// The context every evaluation step receives. A step that needs a different context
// makes a modified copy, so no change leaks back to its caller. The referenced items,
// zone, ids and poll live for the whole evaluation, on the evaluating thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/datetime/time_zone.h"
#include "sql-json-path/eval/path_eval_error.h"
#include "sql-json-path/eval/path_item.h"
#include "sql-json-path/syntax/path_tree.h"

namespace keldorn::json_path {

// The ids .keyvalue() gives objects: 1, 2, 3, ... in the order distinct objects first
// meet it in one evaluation. Objects the evaluation made are kept alive here so that
// their addresses stay theirs.
struct KeyValueIds {
  std::unordered_map<const JsonTree*, std::int64_t> ids;
  std::vector<std::shared_ptr<const JsonTree>> owners;
  std::int64_t last = 0;
};

// The trees decoded from JSONB nodes during one evaluation, one per node, so that a
// node met twice is the same object to .keyvalue()'s ids.
struct DecodedNodes {
  std::unordered_map<const std::uint8_t*, std::shared_ptr<const JsonTree>> trees;
};

// A part of an evaluation's state that most evaluations never use, made when a step
// first asks for it.
template <typename T>
class MadeOnFirstUse {
 public:
  T& get() {
    if (!value_) value_.emplace();
    return *value_;
  }

 private:
  std::optional<T> value_;
};

// Counts steps of an evaluation and reads the cancellation flag on every 256th.
class EvalPoll {
 public:
  explicit EvalPoll(const buffer::CancelFlag* flag) : flag_(flag) {}
  // In line up to the 256th step, as every step of every walk counts one.
  PathResult<void> step() {
    if (flag_ == nullptr || ++steps_ % 256 != 0) return {};
    return read_flag();
  }

 private:
  PathResult<void> read_flag() const {
    if (buffer::is_cancelled(flag_)) return std::unexpected(path_error(PathErrorKind::Interrupted));
    return {};
  }

  const buffer::CancelFlag* flag_;
  std::uint64_t steps_ = 0;
};

struct EvalContext {
  const PathItem* current = nullptr;
  std::optional<std::uint64_t> array_length;
  const PathItem* root = nullptr;
  const JsonTree* vars = nullptr;
  const sql::TimeZone* zone = nullptr;
  MadeOnFirstUse<KeyValueIds>* keyvalue_ids = nullptr;
  MadeOnFirstUse<DecodedNodes>* decoded = nullptr;
  EvalPoll* poll = nullptr;
  PathDate statement_date;
  bool strict = false;
  bool first_result_only = false;
  bool use_tz = false;
};

}  // namespace keldorn::json_path
