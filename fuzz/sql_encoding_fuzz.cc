// Feeds arbitrary bytes to the index-key, row and cell decoders and the catalog record
// decoders. A decoder must either fail
// with an error or produce values that encode and decode back to the same values; a
// crash, an out-of-bounds read (under the sanitizers) or a round-trip mismatch is a
// finding.
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/catalog_object_records.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/row_editor.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/encoding/table_schema_codec.h"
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

// A cell's in-line decode, the scans' fast path for small kinds, must give what the
// general cell decoder gives, and a cell that decodes must encode and decode back to
// the same value.
void fuzz_cells(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  auto payload = data.subspan(1);
  auto value = keldorn::sql::decode_any_cell_value(data[0], payload);
  if (Value in_line; keldorn::sql::decode_inline_cell(data[0], payload, in_line)) {
    require(value.has_value() && keldorn::sql::identical(in_line, *value));
  }
  if (!value) return;
  keldorn::sql::ByteBuffer row;
  require(keldorn::sql::encode_row(std::vector<Value>{*value}, row).has_value());
  const std::size_t first[] = {0};
  auto again = keldorn::sql::decode_columns(row, first);
  require(again.has_value() && again->size() == 1 && keldorn::sql::identical((*again)[0], *value));
}

// A table row under a schema with a key, a dropped slot and columns added later.
void fuzz_table_rows(std::span<const std::uint8_t> data) {
  static const keldorn::sql::TableSchema schema = [] {
    keldorn::sql::TableParts parts;
    parts.name = "t";
    for (int i = 0; i < 4; ++i) {
      keldorn::sql::ColumnSchema column;
      column.name = "c" + std::to_string(i);
      column.data_type = keldorn::sql::DataType::of(keldorn::sql::ValueTag::Integer);
      column.position = static_cast<std::uint16_t>(i);
      parts.columns.push_back(column);
    }
    parts.primary_key = {0};
    parts.dropped_positions = {1};
    return *keldorn::sql::build_physical_layout(std::move(parts));
  }();
  std::size_t split = data.empty() ? 0 : data[0] % (data.size() + 1);
  (void)keldorn::sql::decode_row(schema, data.subspan(0, split), data.subspan(split), {});
}

// A record that decodes encodes again (its texts are now valid UTF-8) and decodes to
// the same record.
void fuzz_records(std::span<const std::uint8_t> data) {
  if (auto schema = keldorn::sql::decode_table_schema(data)) {
    auto bytes = keldorn::sql::encode_table_schema(*schema);
    require(bytes.has_value());
    auto again = keldorn::sql::decode_table_schema(*bytes);
    require(again.has_value() && keldorn::sql::same_schema(*again, *schema));
  }
  if (auto view = keldorn::sql::decode_view_definition(data)) {
    require(*keldorn::sql::decode_view_definition(*keldorn::sql::encode_view_definition(*view)) ==
            *view);
  }
  if (auto trigger = keldorn::sql::decode_trigger_definition(data)) {
    auto bytes = keldorn::sql::encode_trigger_definition(*trigger);
    require(bytes.has_value());
    require(*keldorn::sql::decode_trigger_definition(*bytes) == *trigger);
  }
  if (auto matview = keldorn::sql::decode_matview_definition(data)) {
    auto bytes = keldorn::sql::encode_matview_definition(*matview);
    require(bytes.has_value());
    require(*keldorn::sql::decode_matview_definition(*bytes) == *matview);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  fuzz_keys(bytes);
  fuzz_rows(bytes);
  fuzz_cells(bytes);
  fuzz_table_rows(bytes);
  fuzz_records(bytes);
  return 0;
}
