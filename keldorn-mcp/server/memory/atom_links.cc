/*
 * Derives atom links from an already rendered JSON result. member_atom_links finds the array and
 * passes pointers to its elements to atom_resource_links, which keeps their order and skips those
 * without a usable id.
 */
#include "keldorn-mcp/server/memory/atom_links.h"

#include <fmt/format.h>

#include <charconv>

namespace keldorn::mcp {

std::vector<ResourceLink> atom_resource_links(const std::vector<const JsonTree*>& values) {
  std::vector<ResourceLink> links;
  for (const JsonTree* value : values) {
    const JsonTree* id = value->is_object() ? value->find("id") : nullptr;
    if (id == nullptr || !id->is_number()) continue;
    const std::string& text = id->number_text();
    std::int64_t parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // from_chars stops at the first character it cannot use, so "1.5" yields 1 with no error; only
    // the end check rejects it.
    if (ec != std::errc() || end != text.data() + text.size()) continue;
    links.push_back(ResourceLink{fmt::format("memory://atom/{}", parsed),
                                 fmt::format("atom {}", parsed), "application/json"});
  }
  return links;
}

std::vector<ResourceLink> member_atom_links(const JsonTree& result, std::string_view member) {
  const JsonTree* array = result.is_object() ? result.find(member) : nullptr;
  if (array == nullptr || !array->is_array()) return {};
  std::vector<const JsonTree*> values;
  // These pointers refer into `result` and are used only during this call.
  for (const JsonTree& element : array->as_array()) values.push_back(&element);
  return atom_resource_links(values);
}

}  // namespace keldorn::mcp
