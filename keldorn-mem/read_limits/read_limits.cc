/*
 * Sets up a request's engine and response budgets, charges reads against them and turns refusals
 * into read-limit errors. A ReadLimitScope puts its budgets on per-thread stacks, and the charge
 * functions use the innermost one, or succeed at once when there is none. The engine budget is
 * also pushed on the SQL connection's scopes. JSON payloads are charged by an estimate of their
 * size, and a nested query runs under a budget of its own whose use is then taken off the engine
 * budget.
 */
#include "keldorn-mem/read_limits/read_limits.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "keldorn-mem/read_limits/held_read_charges.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Compares with kMax - b, which cannot wrap, before adding; a sum too large stays at kMax instead
// of turning into a small charge.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kMax - b ? kMax : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > kMax / b ? kMax : a * b;
}

struct BudgetStacks {
  std::vector<txn::ReadBudgetHandle> engine;
  std::vector<txn::ReadBudgetHandle> response;

  std::vector<txn::ReadBudgetHandle>& of(ReadBudgetKind kind) {
    return kind == ReadBudgetKind::Engine ? engine : response;
  }
};

thread_local BudgetStacks stacks;

// The charge of `need` bytes against `budget`, per the per-item limit then what remains.
MemoryResult<void> charge(txn::ReadBudget& budget, std::uint64_t need) {
  auto result = budget.charge(need);
  if (!result) {
    const StorageError& e = result.error();
    return std::unexpected(
        MemoryError::read_limit_exceeded(e.size(), e.max_value(), e.remaining()));
  }
  // Reached only after the budget accepted the charge, so refused bytes never enter a count that
  // could give them back. Response charges pass here too, but match no count, as counts hold
  // engine budgets.
  count_engine_charge(budget, need);
  return {};
}

void pop_or_report(std::vector<txn::ReadBudgetHandle>& stack) {
  if (stack.empty()) {
    // A scope pops only what it pushed; anything else is a broken invariant.
    std::fputs("vizidozir-ive: memory read-limit scope stack remains balanced (internal error)\n",
               stderr);
    return;
  }
  stack.pop_back();
}

}  // namespace

// A limit of 1000 gives 16000 for the first field and 500 for the other three. The floor of 1
// keeps every field above zero: a limit of 0 gives 1 throughout.
RequestBudgets request_budgets(std::uint64_t frame_limit) {
  std::uint64_t half = std::max<std::uint64_t>(frame_limit / 2, 1);
  return RequestBudgets{std::max(saturating_mul(16, frame_limit), half), half, half, half};
}

ReadLimitScope::ReadLimitScope(std::uint64_t frame_limit) {
  RequestBudgets budgets = request_budgets(frame_limit);
  engine_ = txn::new_read_budget(budgets.engine_per_item, budgets.engine_remaining);
  response_ = txn::new_read_budget(budgets.response_per_item, budgets.response_remaining);
  stacks.engine.push_back(engine_);
  stacks.response.push_back(response_);
  // The connection gets the same handle as the engine stack, so rows read by SQL and explicit
  // engine charges draw on one budget.
  sql::Connection::push_read_budget_scope(engine_);
}

ReadLimitScope::~ReadLimitScope() {
  if (auto popped = sql::Connection::pop_read_budget_scope(); !popped) {
    std::fprintf(stderr, "vizidozir-ive: %s\n", popped.error().message().c_str());
  }
  pop_or_report(stacks.response);
  pop_or_report(stacks.engine);
}

txn::ReadBudgetHandle current_read_budget(ReadBudgetKind kind) {
  auto& stack = stacks.of(kind);
  return stack.empty() ? nullptr : stack.back();
}

// Walks the tree with its own stack, so deep nesting does not use up the call stack. With a large
// cap, {"a":[1,true]} counts 17 for the object, 1 for the key, 18 for the array, 17 for the number
// and 21 for the boolean: 74. Once past the cap the sum returned is partial, enough to show that
// the value does not fit.
std::uint64_t estimate_json_bytes(const sql::JsonTree& value, std::uint64_t cap) {
  std::uint64_t total = 0;
  std::vector<const sql::JsonTree*> stack{&value};
  while (!stack.empty()) {
    const sql::JsonTree* node = stack.back();
    stack.pop_back();
    switch (node->kind()) {
      case sql::JsonKind::Null:
        total = saturating_add(total, 20);
        break;
      case sql::JsonKind::Bool:
        total = saturating_add(total, 21);
        break;
      case sql::JsonKind::Number:
        total = saturating_add(total, saturating_add(16, node->number_text().size()));
        break;
      case sql::JsonKind::String:
        total = saturating_add(total, saturating_add(16, node->as_string().size()));
        break;
      case sql::JsonKind::Array: {
        const auto& elements = node->as_array();
        total = saturating_add(total, saturating_add(16, elements.size()));
        // Checked before the elements are pushed, so an array too long for the cap never fills the
        // stack.
        if (total > cap) return total;
        for (const auto& element : elements) stack.push_back(&element);
        break;
      }
      case sql::JsonKind::Object: {
        const auto& members = node->members();
        total = saturating_add(total, saturating_add(16, members.size()));
        for (const auto& member : members) {
          total = saturating_add(total, member.key.size());
          if (total > cap) return total;
          stack.push_back(&member.value);
        }
        break;
      }
    }
    if (total > cap) return total;
  }
  return total;
}

MemoryResult<void> charge_read_item(ReadBudgetKind kind, std::uint64_t kind_len,
                                    std::uint64_t text_len, const sql::JsonTree& payload) {
  txn::ReadBudgetHandle budget = current_read_budget(kind);
  if (!budget) return {};
  // A need above the smaller of the two limits is refused by one of them, so estimating further
  // would not change the outcome.
  std::uint64_t cap = std::min(budget->remaining(), budget->per_item_limit());
  std::uint64_t need =
      saturating_add(saturating_add(kind_len, text_len), estimate_json_bytes(payload, cap));
  return charge(*budget, need);
}

MemoryResult<void> charge_read_bytes(ReadBudgetKind kind, std::uint64_t n) {
  txn::ReadBudgetHandle budget = current_read_budget(kind);
  if (!budget) return {};
  return charge(*budget, n);
}

MemoryResult<void> charge_read_json(ReadBudgetKind kind, const sql::JsonTree* payload) {
  txn::ReadBudgetHandle budget = current_read_budget(kind);
  if (!budget) return {};
  if (payload == nullptr) return charge(*budget, 0);
  std::uint64_t cap = std::min(budget->remaining(), budget->per_item_limit());
  return charge(*budget, estimate_json_bytes(*payload, cap));
}

MemoryResult<sql::QueryResult> query_in_nested_read_scope(sql::Connection& conn,
                                                          std::string_view text,
                                                          std::span<const sql::Value> params,
                                                          NestedReadCaps caps) {
  const txn::ReadBudgetHandle engine = current_read_budget(ReadBudgetKind::Engine);
  std::uint64_t remaining = caps.remaining;
  std::uint64_t per_item = caps.per_item;
  // The nested budget never exceeds what the engine has left. With 500 left of the engine, an
  // engine per-item limit of 16000 and caps of 800 remaining and 600 per item, both nested limits
  // become 500.
  if (engine) {
    remaining = std::min(engine->remaining(), caps.remaining);
    per_item = std::min({engine->per_item_limit(), remaining, caps.per_item});
  }
  const txn::ReadBudgetHandle nested = txn::new_read_budget(per_item, remaining);
  sql::Connection::push_read_budget_scope(nested);
  auto rows = conn.query(text, params);
  // Popped before any return below, so a failed query does not leave its budget in force for later
  // statements.
  auto popped = sql::Connection::pop_read_budget_scope();
  const std::uint64_t left = nested->remaining();
  const std::uint64_t consumed = remaining > left ? remaining - left : 0;
  if (engine) {
    // What the query used is taken off even when it failed. If 300 were consumed but only 200
    // could be taken, the limit error comes first, ahead of a pop or query error.
    const std::uint64_t had = engine->take_up_to(consumed);
    if (had < consumed) {
      return std::unexpected(
          MemoryError::read_limit_exceeded(consumed, engine->per_item_limit(), had));
    }
  }
  if (!popped) return std::unexpected(from_sql_error(std::move(popped.error())));
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  return std::move(*rows);
}

}  // namespace keldorn::mem
