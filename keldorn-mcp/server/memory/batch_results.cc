/*
 * Renders the outcomes of a batch write twice, as a JSON tree and as compact text. The two
 * functions share no code, so a change to a member's name, order or form has to be made in both.
 */
#include "keldorn-mcp/server/memory/batch_results.h"

#include <array>
#include <charconv>

#include "keldorn-mcp/server/tool/schema_pieces.h"

namespace keldorn::mcp {

using namespace schema;

sql::JsonTree batch_results_json(std::span<const mem::KeyedOutcome> outcomes) {
  JsonTree::Array results;
  results.reserve(outcomes.size());
  for (const mem::KeyedOutcome& outcome : outcomes) {
    results.push_back(moved_object(Member{"id", integer(outcome.id)},
                                   Member{"inserted", boolean(outcome.inserted)}));
  }
  return moved_object(Member{"results", JsonTree::array(std::move(results))});
}

// Members in key order ("id" before "inserted"), the id as its decimal text.
std::string batch_results_text(std::span<const mem::KeyedOutcome> outcomes) {
  std::string out;
  // Only a hint: 32 bytes fit an entry whose id has up to 7 digits, and longer ids make the string
  // grow.
  out.reserve(16 + outcomes.size() * 32);
  out += "{\"results\":[";
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    out += i > 0 ? ",{\"id\":" : "{\"id\":";
    // The longest 64-bit id takes 20 characters with its sign, so the conversion cannot run out of
    // room and ec needs no test.
    std::array<char, 24> digits;
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), outcomes[i].id);
    out.append(digits.data(), end);
    out += outcomes[i].inserted ? ",\"inserted\":true}" : ",\"inserted\":false}";
  }
  out += "]}";
  return out;
}

}  // namespace keldorn::mcp
