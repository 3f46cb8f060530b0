// Feeds arbitrary bytes to the index-key and row decoders. A decoder must either fail
// with an error or produce values that encode and decode back to the same values; a
// crash, an out-of-bounds read (under the sanitizers) or a round-trip mismatch is a
// finding.
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/row_editor.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/types/value.h"

namespace {

using keldorn::sql::Value;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

void check_key_round_trip(const std::vector<Value>& values) {
  // encode_key_value keeps -0.0 as it is; the key builders fold it to +0.0.
  keldorn::sql::ByteBuffer key;
  for (const Value& v : values) keldorn::sql::encode_key_value(v, key);
  auto again = keldorn::sql::decode_key_values(key, values.size());
  require(again.has_value() && again->consumed == key.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    require(keldorn::sql::identical(again->values[i], values[i]));
  }
}

void fuzz_keys(std::span<const std::uint8_t> data) {
  if (auto one = keldorn::sql::decode_key_value(data)) {
    require(one->consumed <= data.size());
    check_key_round_trip({one->value});
  }
  if (auto many = keldorn::sql::decode_key_values(data, 4)) {
    require(many->consumed <= data.size());
    check_key_round_trip(many->values);
  }
  (void)keldorn::sql::decode_int_key(data);
}

void fuzz_rows(std::span<const std::uint8_t> data) {
  auto header = keldorn::sql::read_row_header(data);
  if (!header) return;
  std::vector<std::size_t> positions(header->column_count);
  std::iota(positions.begin(), positions.end(), 0);
  auto values = keldorn::sql::decode_columns(data, positions);
  if (values) {
    keldorn::sql::ByteBuffer row;
    require(keldorn::sql::encode_row(*values, row).has_value());
    auto again = keldorn::sql::decode_columns(row, positions);
    require(again.has_value() && again->size() == values->size());
    for (std::size_t i = 0; i < values->size(); ++i) {
      require(keldorn::sql::identical((*again)[i], (*values)[i]));
    }
  }
  // The in-place editors must stay inside the buffer too.
  keldorn::sql::ByteBuffer out;
  (void)keldorn::sql::set_encoded_column(data, data.size() % 40, Value::integer(7), out);
  std::vector<std::uint8_t> copy(data.begin(), data.end());
  (void)keldorn::sql::overwrite_cell_at(copy, header->first_cell, header->fixed_width,
                                        Value::integer(7));
  (void)keldorn::sql::decode_array(data);
  (void)keldorn::sql::decode_vector(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  fuzz_keys(bytes);
  fuzz_rows(bytes);
  return 0;
}
