// The resource links of a reading tool's result: one "memory://atom/{id}" link per atom
// object, taken from the result member that holds them. Values that are not atom
// objects with an integer id only cost their link.
#pragma once

#include <string_view>
#include <vector>

#include "keldorn-mcp/server/tool/tool.h"

namespace keldorn::mcp {

std::vector<ResourceLink> atom_resource_links(const std::vector<const JsonTree*>& values);

// The links of the elements of the array `member` of `result`; none when absent.
std::vector<ResourceLink> member_atom_links(const JsonTree& result, std::string_view member);

}  // namespace keldorn::mcp
