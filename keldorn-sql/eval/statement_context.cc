/*
 * Holds the slot record of each thread and the operations on it that are not inline. Readers and
 * scopes reach the record through thread_statement_slots(), so a change made here is seen by the
 * next read on the same thread and by no other thread.
 */
#include "keldorn-sql/eval/statement_context.h"

#include "platform/system.h"

namespace keldorn::sql {

namespace detail {
StatementSlots& thread_statement_slots() noexcept {
  thread_local StatementSlots slots;
  return slots;
}
}  // namespace detail

std::int64_t statement_clock_or_now() {
  if (auto clock = statement_clock()) return *clock;
  return platform::wall_clock_micros();
}

void set_datetime_time_zone(TimeZoneHandle saved) {
  detail::thread_statement_slots().datetime_zone = std::move(saved);
}

void set_json_time_zone(std::optional<JsonPathZone> saved) {
  detail::thread_statement_slots().json_path_zone = std::move(saved);
}

StatementSlots capture_statement_slots() {
  return detail::thread_statement_slots();
}

// The thread receives a copy of the carried slots, so the caller's record keeps its old contents
// until the destructor overwrites it.
CarriedStatementSlots::CarriedStatementSlots(StatementSlots& carried)
    : carried_(carried), saved_(std::exchange(detail::thread_statement_slots(), carried)) {}

CarriedStatementSlots::~CarriedStatementSlots() {
  // The inner exchange puts the previous slots back and returns the ones used here, which then
  // land in the carried record.
  carried_ = std::exchange(detail::thread_statement_slots(), std::move(saved_));
}

}  // namespace keldorn::sql
