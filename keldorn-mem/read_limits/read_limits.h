// A request's read limits: two shared budgets (txn::ReadBudget: remaining bytes,
// lowered only by compare-and-swap, and a fixed per-item limit), the engine budget
// charged for rows decoded and atoms opened, also by the storage layer through the
// connection, and the response budget charged by the tools for what they return.
// Each thread keeps one stack of budgets per kind; the budget in force is the top, and
// an empty stack means no limit. The request dispatcher opens one ReadLimitScope per
// request on its worker thread; the scope pops what it pushed when it goes. Charges
// take no lock; any thread may charge a budget it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-txn/read_budget.h"

namespace keldorn::mem {

enum class ReadBudgetKind : std::uint8_t { Engine, Response };

// The stdio transport's frame limit, from which a request's budgets are sized.
inline constexpr std::uint64_t kDefaultFrameLimit = 10485760;

struct RequestBudgets {
  std::uint64_t engine_remaining = 0;
  std::uint64_t engine_per_item = 0;
  std::uint64_t response_remaining = 0;
  std::uint64_t response_per_item = 0;
};
// S = max(F / 2, 1): engine max(16 F, S) (saturating) with S per item, response S / S.
RequestBudgets request_budgets(std::uint64_t frame_limit);

// Pushes the engine budget, the response budget and the engine budget once more on the
// connection's read-budget stack; pops all three when it goes.
class ReadLimitScope {
 public:
  explicit ReadLimitScope(std::uint64_t frame_limit = kDefaultFrameLimit);
  ~ReadLimitScope();
  ReadLimitScope(const ReadLimitScope&) = delete;
  ReadLimitScope& operator=(const ReadLimitScope&) = delete;

  const txn::ReadBudgetHandle& engine_budget() const { return engine_; }
  const txn::ReadBudgetHandle& response_budget() const { return response_; }

 private:
  txn::ReadBudgetHandle engine_;
  txn::ReadBudgetHandle response_;
};

inline ReadLimitScope open_read_limit_scope(std::uint64_t frame_limit = kDefaultFrameLimit) {
  return ReadLimitScope(frame_limit);
}

// The budget in force for the kind on the calling thread, or none.
txn::ReadBudgetHandle current_read_budget(ReadBudgetKind kind);

// The size estimate of a JSON value; may stop early with a value above `cap`.
std::uint64_t estimate_json_bytes(const sql::JsonTree& value, std::uint64_t cap);

// Charges one atom-like item: its kind, its text and its payload's estimate.
MemoryResult<void> charge_read_item(ReadBudgetKind kind, std::uint64_t kind_len,
                                    std::uint64_t text_len, const sql::JsonTree& payload);
// Charges a byte count the caller computed (a vector of f32 is 4 bytes per element).
MemoryResult<void> charge_read_bytes(ReadBudgetKind kind, std::uint64_t n);
// Charges the estimate of an optional JSON value; absent charges nothing.
MemoryResult<void> charge_read_json(ReadBudgetKind kind, const sql::JsonTree* payload);

// The caps of a nested storage read scope: one query may materialise at most
// `remaining` bytes and `per_item` bytes in one value, and never more than the engine
// budget in force still has.
struct NestedReadCaps {
  std::uint64_t remaining = 0;
  std::uint64_t per_item = 0;
};
// MMR's reads of sealed blobs and of plaintext embeddings.
inline constexpr NestedReadCaps kSealedEmbeddingReadCaps{33554432, 8388608};
inline constexpr NestedReadCaps kPlaintextEmbeddingReadCaps{16777216, 16777216};

// Runs one query under a storage read budget of its own, pushed on the calling thread's
// scope stack for the query alone: remaining = min(engine remaining, caps.remaining),
// per item = min(engine per-item limit, that remaining, caps.per_item), or the caps
// themselves without an engine budget. What the query consumed is then taken off the
// engine budget; more than it had left fails with ReadLimitExceeded (consumed, its
// per-item limit, what it had), an error that wins over the query's own.
MemoryResult<sql::QueryResult> query_in_nested_read_scope(sql::Connection& conn,
                                                          std::string_view text,
                                                          std::span<const sql::Value> params,
                                                          NestedReadCaps caps);

}  // namespace keldorn::mem
