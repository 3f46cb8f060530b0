// Feeds arbitrary bytes to the JSON text reader. A text it accepts must render (compact
// and pretty) to text that reads back to the same tree, contain itself, and survive the
// JSONB round trip when its numbers fit the binary form; a crash, a leak or a mismatch
// is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "keldorn-sql/json/json_containment.h"
#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/json_writer.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/json/jsonb_encoder.h"
#include "keldorn-sql/json/jsonb_gin_keys.h"

namespace {

using namespace keldorn::sql;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = read_json_tree(text);
  if (!tree) {
    require(!tree.error().message.empty());
    return 0;
  }
  for (JsonLayout layout : {JsonLayout::Compact, JsonLayout::Pretty}) {
    auto again = read_json_tree(json_text(*tree, layout));
    require(again.has_value() && *again == *tree);
  }
  require(json_tree_contains(*tree, *tree));
  std::vector<std::uint8_t> bytes;
  if (encode_jsonb(*tree, bytes)) {
    auto decoded = decode_jsonb(bytes);
    require(decoded.has_value());
    std::vector<std::uint8_t> again;
    require(encode_jsonb(*decoded, again).has_value() && again == bytes);
    auto self = jsonb_contains(bytes, bytes);
    require(self.has_value() && *self);
  }
  std::vector<GinKey> keys;
  CancellationPoll none;
  require(gin_ops_keys(*tree, keys, none).has_value());
  require(gin_path_keys(*tree, 0, keys, none).has_value());
  return 0;
}
