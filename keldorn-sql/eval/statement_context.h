// The statement context: per-thread slots that make every evaluation of one statement
// agree on its parameters, clocks and zones, plus the running trigger's row frame and
// the RANDOM generator state. Each slot is installed by one RAII scope that saves the
// previous value and puts it back when the scope ends, normally or by unwinding, so
// nested installations restore in reverse order.
//
// Slots belong to a thread. Code that moves an evaluation to another thread carries
// them with capture_statement_slots() and CarriedStatementSlots, and hands changes
// (the RANDOM state) back the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "keldorn-sql/datetime/time_zone.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct EvalContext;
class TriggerRowFrame;

// The session zone of the SQL/JSON path language and its civil date today.
struct JsonPathZone {
  TimeZoneHandle zone;
  std::int32_t date = 0;  // days since 1970-01-01 in that zone
};

struct StatementSlots {
  // The context whose zone is installed; nested evaluations under it skip installing.
  const EvalContext* current_eval_context = nullptr;
  std::span<const Value> thread_parameters;
  std::optional<std::int64_t> statement_start_time;  // micros since 1970-01-01 UTC
  std::optional<std::int64_t> statement_clock;       // empty: the system clock when read
  TimeZoneHandle datetime_zone;                      // empty: the date/time default zone
  std::optional<JsonPathZone> json_path_zone;
  const TriggerRowFrame* trigger_row_frame = nullptr;
  // The RANDOM generator's state; empty until first use on the thread.
  std::optional<std::uint64_t> random_state;
};

namespace detail {
StatementSlots& thread_statement_slots() noexcept;

template <auto Member>
struct SlotTraits;
template <typename T, T StatementSlots::*Member>
struct SlotTraits<Member> {
  using Type = T;
};

// Saves the slot, installs a value, and restores the saved value at scope end.
template <auto Member>
class SlotScope {
 public:
  using Type = typename SlotTraits<Member>::Type;
  explicit SlotScope(Type value)
      : saved_(std::exchange(thread_statement_slots().*Member, std::move(value))) {}
  ~SlotScope() { thread_statement_slots().*Member = std::move(saved_); }
  SlotScope(const SlotScope&) = delete;
  SlotScope& operator=(const SlotScope&) = delete;

 private:
  Type saved_;
};
}  // namespace detail

// Readers of the calling thread's slots.
inline const StatementSlots& statement_slots() noexcept {
  return detail::thread_statement_slots();
}
inline std::span<const Value> thread_parameters() noexcept {
  return statement_slots().thread_parameters;
}
inline std::optional<std::int64_t> statement_start_time() noexcept {
  return statement_slots().statement_start_time;
}
inline std::optional<std::int64_t> statement_clock() noexcept {
  return statement_slots().statement_clock;
}
inline const TimeZoneHandle& datetime_zone() noexcept {
  return statement_slots().datetime_zone;
}
inline const std::optional<JsonPathZone>& json_path_zone() noexcept {
  return statement_slots().json_path_zone;
}
inline const TriggerRowFrame* trigger_row_frame() noexcept {
  return statement_slots().trigger_row_frame;
}
// The RANDOM generator's state of the calling thread, read and advanced in place.
inline std::optional<std::uint64_t>& thread_random_state() noexcept {
  return detail::thread_statement_slots().random_state;
}

// The statement clock, or the system clock now when the slot is empty (micros).
std::int64_t statement_clock_or_now();

// One scope per slot. The installed spans and frames must outlive the scope.
using StatementParamsScope = detail::SlotScope<&StatementSlots::thread_parameters>;
using StatementStartTimeScope = detail::SlotScope<&StatementSlots::statement_start_time>;
using StatementClockScope = detail::SlotScope<&StatementSlots::statement_clock>;
using DatetimeZoneScope = detail::SlotScope<&StatementSlots::datetime_zone>;
using JsonPathZoneScope = detail::SlotScope<&StatementSlots::json_path_zone>;
using TriggerRowFrameScope = detail::SlotScope<&StatementSlots::trigger_row_frame>;
using CurrentEvalContextScope = detail::SlotScope<&StatementSlots::current_eval_context>;

// Put a saved zone back, dropping the one the slot held.
void set_datetime_time_zone(TimeZoneHandle saved);
void set_json_time_zone(std::optional<JsonPathZone> saved);

// A copy of the calling thread's slots, to install on another thread.
StatementSlots capture_statement_slots();

// Installs captured slots on the calling thread for the scope's lifetime; at the end
// the thread's slots are written back into the captured record (so the RANDOM state
// advanced here travels home) and the thread's previous slots are restored.
class CarriedStatementSlots {
 public:
  explicit CarriedStatementSlots(StatementSlots& carried);
  ~CarriedStatementSlots();
  CarriedStatementSlots(const CarriedStatementSlots&) = delete;
  CarriedStatementSlots& operator=(const CarriedStatementSlots&) = delete;

 private:
  StatementSlots& carried_;
  StatementSlots saved_;
};

}  // namespace keldorn::sql
