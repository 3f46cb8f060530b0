// Throughput of the value layer's hot paths: key encoding, row encode and decode of a
// 6-column row, and the value comparisons.
#include <benchmark/benchmark.h>

#include <numeric>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/types/value_hash.h"
#include "keldorn-sql/types/value_order.h"

namespace {

using keldorn::sql::Value;

// Times key encoding and decoding, row encoding and decoding, comparison and hashing of SQL
// values, each in its own benchmark. Two fixed sets of inputs feed most of them: this six-value
// row for the codecs, and a list of mixed values for comparison and hashing. Inputs are built
// before the timed loop, and results go to DoNotOptimize so that the compiler can't drop the work.
// The benchmarks share no mutable state, so they can run in any order or alone.
std::vector<Value> six_column_row() {
  return {Value::integer(123456789),
          Value::text("a short name"),
          Value::real(3.25),
          Value::timestamp(1'700'000'000'000'000),
          Value::text(std::string(60, 'x')),
          Value::boolean(true)};
}

void BM_EncodeKeyRow(benchmark::State& state) {
  auto row = six_column_row();
  keldorn::sql::ByteBuffer out;
  for (auto _ : state) {
    out.clear();
    keldorn::sql::encode_key_row(row, out);
    benchmark::DoNotOptimize(out.data());
  }
  // One item is a whole row, so the reported rate counts rows, not the six values in each.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeKeyRow);

void BM_DecodeKeyRow(benchmark::State& state) {
  auto row = six_column_row();
  keldorn::sql::ByteBuffer key;
  // Encoded once ahead of the loop, so only decoding is timed.
  keldorn::sql::encode_key_row(row, key);
  for (auto _ : state) {
    auto decoded = keldorn::sql::decode_key_values(key, row.size());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeKeyRow);

void BM_EncodeIntegerKey(benchmark::State& state) {
  keldorn::sql::ByteBuffer out;
  std::int64_t v = 0;
  for (auto _ : state) {
    out.clear();
    // The value grows by one each pass, so the encoder doesn't see the same integer twice.
    keldorn::sql::encode_key_int(4, v++, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeIntegerKey);

void BM_EncodeRow(benchmark::State& state) {
  auto row = six_column_row();
  keldorn::sql::ByteBuffer out;
  for (auto _ : state) {
    auto ok = keldorn::sql::encode_row(row, out);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeRow);

void BM_DecodeRow(benchmark::State& state) {
  auto row = six_column_row();
  keldorn::sql::ByteBuffer bytes;
  (void)keldorn::sql::encode_row(row, bytes);
  std::vector<std::size_t> positions(row.size());
  // Fills positions with 0 to 5; the one list serves as both position arguments below, so all six
  // columns are covered in order.
  std::iota(positions.begin(), positions.end(), 0);
  std::vector<Value> values(row.size());
  for (auto _ : state) {
    auto ok = keldorn::sql::decode_columns_into(bytes, positions, positions, values);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeRow);

// Mixes kinds and adds a default-constructed Value; the two texts share "ap" and first differ at
// the third character.
std::vector<Value> comparison_values() {
  return {Value::integer(5),    Value::integer(-9),      Value::real(2.5),
          Value::text("apple"), Value::text("apricot"),  Value::interval({1, 2, 3}),
          Value::boolean(true), Value::timestamp(12345), Value()};
}

void BM_CompareValues(benchmark::State& state) {
  auto values = comparison_values();
  for (auto _ : state) {
    int sum = 0;
    for (const Value& a : values) {
      // Takes every ordered pair, each value with itself included: 9 * 9 = 81 comparisons a pass.
      for (const Value& b : values) sum += keldorn::sql::compare_values(a, b) < 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * values.size() * values.size());
}
BENCHMARK(BM_CompareValues);

void BM_CompareIntegers(benchmark::State& state) {
  Value a = Value::integer(5);
  Value b = Value::integer(7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(keldorn::sql::compare_values(a, b));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompareIntegers);

void BM_HashValues(benchmark::State& state) {
  auto values = comparison_values();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    // The unsigned sum may wrap, which is well defined; it only keeps each hash in use.
    for (const Value& v : values) sum += keldorn::sql::hash_of(v);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_HashValues);

}  // namespace
