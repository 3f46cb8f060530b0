// The argument record of the tools that take atom ids alone ({"ids": [...]}), read with
// the shared messages; the list keeps its order and duplicates for the tool's own check.
#pragma once

#include <cstdint>
#include <vector>

#include "keldorn-mcp/server/tool/argument_reader.h"

namespace keldorn::mcp {

ArgumentResult<std::vector<std::int64_t>> read_id_list_arguments(const JsonTree& arguments);

}  // namespace keldorn::mcp
