// The stored sealed segments that recalls leave to be written after their answer. A
// recall that rebuilt a region's index from its rows only notes the region; storing the
// segment (some hundred milliseconds to seconds at 100k atoms) then runs once the answer
// has been handed over, in its own region stage under the session lock and its own
// upkeep read scope, with no request's cancellation flag. What is written is the
// region's cached entry as it is then: an entry gone or advanced past its table stamp
// writes nothing, and a write cut short leaves nothing a load would accept (the key
// rows go last). A failure is reported on standard error and costs only the next
// restart's rebuild; the answer already stood.
#pragma once

#include <cstddef>
#include <string_view>

#include "keldorn-mem/engine/memory_engine.h"

namespace keldorn::mem {

// Notes `name` (the folded region name) once, however often it is noted before the
// writes run.
void defer_segment_write(MemoryEngine& engine, std::string_view name);

// Writes the segment of every noted region and forgets the notes; the number stored.
std::size_t write_deferred_segments(MemoryEngine& engine);

}  // namespace keldorn::mem
