/*
 * Each thread keeps a list of its live counts; count_engine_charge adds a charge to those whose
 * budget is the very same object, so counts under other budgets stay unchanged.
 */
#include "keldorn-mem/read_limits/held_read_charges.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "keldorn-mem/read_limits/read_limits.h"

namespace keldorn::mem {

namespace {

thread_local std::vector<EngineChargeCount*> counts;

}  // namespace

HeldReadBytes::HeldReadBytes(HeldReadBytes&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}

// Assigning over held bytes returns nothing to their budget: they stay charged unless give_back
// ran first.
HeldReadBytes& HeldReadBytes::operator=(HeldReadBytes&& other) noexcept {
  if (this != &other) {
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void HeldReadBytes::give_back() {
  if (budget_ && bytes_ != 0) budget_->give_back(bytes_);
  bytes_ = 0;
}

EngineChargeCount::EngineChargeCount() : budget_(current_read_budget(ReadBudgetKind::Engine)) {
  counts.push_back(this);
}

EngineChargeCount::~EngineChargeCount() {
  // Counts end in the reverse order of their start, being scoped on one thread.
  if (auto at = std::find(counts.rbegin(), counts.rend(), this); at != counts.rend()) {
    // A reverse iterator's base() is one past its element, so the step forward makes base() land
    // on this count itself.
    counts.erase(std::next(at).base());
  }
}

void count_engine_charge(const txn::ReadBudget& budget, std::uint64_t n) {
  for (EngineChargeCount* count : counts) {
    if (count->budget_.get() == &budget) count->bytes_ += n;
  }
}

}  // namespace keldorn::mem
