// Checks a JSONB value in place, building nothing: the bytes a reader may then walk
// header by header without checking again. The check refuses exactly the bytes the
// decoder refuses, with the decoder's error (it decodes refused bytes to find it), and
// says whether every object holds its keys in ascending byte order without duplicates
// (as the encoder writes them), the order a decoded tree gives its members. Stateless;
// any thread may call it.
#pragma once

#include <cstdint>

#include "keldorn-sql/json/jsonb_header.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

enum class JsonbKeyOrder : std::uint8_t { Canonical, Unordered };

// One poll step per node.
SqlResult<JsonbKeyOrder> check_jsonb(JsonbBytes bytes, CancellationPoll& poll);

// How many checks have run on the calling thread: tests read it to see a reader skip
// bytes already known well formed.
std::uint64_t jsonb_checks_on_this_thread() noexcept;

}  // namespace keldorn::sql
