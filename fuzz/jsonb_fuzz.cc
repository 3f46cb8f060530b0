// Feeds arbitrary bytes to the JSONB decoder and the in-place walks. Bytes the decoder
// accepts must re-encode to bytes that decode to the same tree and that the check finds
// canonical (the encoder's output is marked well formed unchecked); the in-place check
// must accept exactly those bytes and refuse the others with the decoder's error, and
// settling must refuse them the same way or give marked canonical bytes of the same
// tree; the walks must answer or fail cleanly on anything.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/json/json_containment.h"
#include "keldorn-sql/json/json_lookup.h"
#include "keldorn-sql/json/jsonb_check.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/json/jsonb_encoder.h"
#include "keldorn-sql/json/jsonb_settle.h"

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
    auto order = check_jsonb(encoded, poll);
    require(order.has_value() && *order == JsonbKeyOrder::Canonical);
  }
  const Value bound = Value::jsonb(bytes);
  auto settled = settle_jsonb(bound, poll);
  require(settled.has_value() == tree.has_value());
  if (!tree) {
    require(settled.error().text() == tree.error().text());
  } else {
    const Value& stored = *settled ? **settled : bound;
    require(!needs_jsonb_settling(stored) || stored.bytes().size() <= Value::kInlineCapacity);
    auto order = check_jsonb(stored.bytes(), poll);
    require(order.has_value() && *order == JsonbKeyOrder::Canonical);
    auto again = decode_jsonb(stored.bytes());
    require(again.has_value() && *again == *tree);
  }
  (void)jsonb_contains(bytes, bytes);
  if (size > 1) (void)jsonb_contains(bytes.first(size / 2), bytes.subspan(size / 2));
  (void)jsonb_array_element(bytes, -1);
  (void)jsonb_array_element(bytes, 1);
  (void)jsonb_object_field(bytes, "a");
  return 0;
}
