// Engine charges that a stage gives back when it destroys what it charged for before the
// request ends, such as a window of sealed recall candidates that a wider window
// replaces: the request's engine budget then bounds what it holds, not how often a stage
// builds and drops. An EngineChargeCount adds up, while it lives, every engine charge
// this thread makes against the budget in force when it began; its HeldReadBytes give
// them back once. Counts nest; each sees the charges made while it lives. One thread.
#pragma once

#include <cstdint>
#include <utility>

#include "keldorn-txn/read_budget.h"

namespace keldorn::mem {

// Bytes charged to one budget for values their holder may destroy early.
class HeldReadBytes {
 public:
  HeldReadBytes() = default;
  HeldReadBytes(txn::ReadBudgetHandle budget, std::uint64_t bytes)
      : budget_(std::move(budget)), bytes_(bytes) {}
  HeldReadBytes(HeldReadBytes&& other) noexcept;
  HeldReadBytes& operator=(HeldReadBytes&& other) noexcept;
  HeldReadBytes(const HeldReadBytes&) = delete;
  HeldReadBytes& operator=(const HeldReadBytes&) = delete;

  std::uint64_t bytes() const { return bytes_; }
  // Returns the bytes to their budget, to be charged again; later calls return nothing.
  // Call it once what they paid for is destroyed.
  void give_back();

 private:
  txn::ReadBudgetHandle budget_;
  std::uint64_t bytes_ = 0;
};

class EngineChargeCount {
 public:
  EngineChargeCount();
  ~EngineChargeCount();
  EngineChargeCount(const EngineChargeCount&) = delete;
  EngineChargeCount& operator=(const EngineChargeCount&) = delete;

  // What this thread charged so far to the budget in force at the start; nothing
  // without a budget.
  HeldReadBytes held() const { return HeldReadBytes(budget_, bytes_); }

 private:
  friend void count_engine_charge(const txn::ReadBudget& budget, std::uint64_t n);
  txn::ReadBudgetHandle budget_;
  std::uint64_t bytes_ = 0;
};

// Adds a successful engine charge of `n` bytes against `budget` to every live count of
// this thread begun under that budget; the charge functions of read_limits call it.
void count_engine_charge(const txn::ReadBudget& budget, std::uint64_t n);

}  // namespace keldorn::mem
