// What a family operation of the scalar function library receives: the name as the
// dispatcher matched it (upper case), the evaluated arguments in call order and the
// evaluation's optional cancellation flag, and the call node's memo when the call has a
// node (a function may keep there what it derives from its arguments). Borrowed for the
// duration of one call.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/parser/call_site_memo.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct FunctionArgs {
  std::string_view name;
  std::span<const Value> values;
  const buffer::CancelFlag* cancel = nullptr;
  const CallSiteMemo* memo = nullptr;

  std::size_t size() const { return values.size(); }
  const Value& operator[](std::size_t i) const { return values[i]; }
  bool any_null() const {
    for (const Value& v : values) {
      if (v.is_null()) return true;
    }
    return false;
  }
};

}  // namespace keldorn::sql
