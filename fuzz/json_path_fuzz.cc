// Feeds arbitrary bytes to the SQL/JSON path parser. Every text must give a tree or an
// error with a message, within a number of rule steps linear in its length; a tree
// must render, answer the session-zone test, and parse again to the same tree. A
// crash, a leak, a mismatch or a step count beyond the bound is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sql-json-path/parser/path_parser.h"
#include "sql-json-path/syntax/path_tree_text.h"

namespace {

using namespace keldorn::json_path;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint64_t steps = 0;
  auto path = parse_json_path(text, {nullptr, &steps});
  require(steps <= 64 * (size + 1));
  if (!path) {
    require(!path.error().text().empty());
    return 0;
  }
  std::string rendered = path_tree_text(*path);
  require(!rendered.empty());
  (void)json_path_uses_session_zone(*path);
  auto again = parse_json_path(text);
  require(again.has_value() && path_tree_text(*again) == rendered);
  return 0;
}
