// Feeds arbitrary bytes to the JSONB decoder and the in-place walks. Bytes the decoder
// accepts must re-encode to bytes that decode to the same tree; the in-place check must
// accept exactly those bytes and refuse the others with the decoder's error; the walks
// must answer or fail cleanly on anything.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/json/json_containment.h"
#include "keldorn-sql/json/json_lookup.h"
#include "keldorn-sql/json/jsonb_check.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/json/jsonb_encoder.h"

namespace {

using namespace keldorn::sql;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto tree = decode_jsonb(bytes);
  CancellationPoll poll;
  auto checked = check_jsonb(bytes, poll);
  require(checked.has_value() == tree.has_value());
  if (!tree) require(checked.error().text() == tree.error().text());
  if (tree) {
    std::vector<std::uint8_t> encoded;
    require(encode_jsonb(*tree, encoded).has_value());
    auto again = decode_jsonb(encoded);
    require(again.has_value() && *again == *tree);
  }
  (void)jsonb_contains(bytes, bytes);
  if (size > 1) (void)jsonb_contains(bytes.first(size / 2), bytes.subspan(size / 2));
  (void)jsonb_array_element(bytes, -1);
  (void)jsonb_array_element(bytes, 1);
  (void)jsonb_object_field(bytes, "a");
  return 0;
}
