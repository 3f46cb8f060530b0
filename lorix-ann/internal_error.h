// Conditions that only a broken internal invariant can reach stop the program with a
// message ending "(internal error)"; validated inputs never get there.
#pragma once

namespace keldorn::lorix_ann {

[[noreturn]] void internal_error(const char* text);

}  // namespace keldorn::lorix_ann
