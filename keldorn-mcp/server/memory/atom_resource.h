// The memory atom resource: every atom of the configured region under the template
// "memory://atom/{id}", the id a decimal signed 64-bit integer (a sign and leading zeros
// allowed, nothing else). A URI without the exact prefix is declined for the next
// handler; a malformed id is refused with the whole URI.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "keldorn-mcp/server/dispatch/resource_handler.h"

namespace keldorn::mcp {

inline constexpr std::string_view kAtomUriPrefix = "memory://atom/";

// The id of "memory://atom/{id}"'s rest: "+7", "007" and "-3" read, "", "-", " 7",
// "7?x=1", "1.5" and values beyond the 64-bit range do not.
std::optional<std::int64_t> parse_atom_uri_id(std::string_view rest);

std::unique_ptr<ResourceHandler> make_atom_resource();

// The handler list, built once: the memory atom resource alone.
std::vector<std::unique_ptr<ResourceHandler>> build_resource_handlers();

}  // namespace keldorn::mcp
