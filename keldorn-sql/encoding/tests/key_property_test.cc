// Properties of the key encoding over random values: it round-trips, and within one
// kind its byte order is the value order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/types/tests/random_values.h"
#include "keldorn-sql/types/value_format.h"
#include "keldorn-sql/types/value_order.h"

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace key_property_test {

// Binary keys straight from encode_key_value, the stored format itself.
ByteBuffer key_of(const Value& v, Collation c = Collation::Binary) {
  // The two paths treat zeros differently: under Binary a real -0.0 gets its own key, while under
  // NoCase it gets the key of +0.0.
  ByteBuffer out;
  if (c == Collation::Binary) {
    encode_key_value(v, out);
  } else {
    encode_key_value_collated(v, c, out);
  }
  return out;
}

// The value a key builder stores: -0.0 as +0.0, in arrays too.
Value folded_zero(const Value& v) {
  // Both zeros compare equal to 0.0, so -0.0 comes out as +0.0. A NaN compares unequal to 0.0 and
  // is returned unchanged by the next line.
  if (v.tag() == ValueTag::Real && v.as_real() == 0.0) return Value::real(0.0);
  if (v.tag() != ValueTag::Array) return v;
  std::vector<Value> elements;
  for (const Value& e : v.as_array()) elements.push_back(folded_zero(e));
  return Value::array(std::move(elements));
}

// A key that is a proper prefix of another sorts first. The result is a weak_ordering so that it
// can be compared directly with what a value order returns.
std::weak_ordering compare_bytes(const ByteBuffer& a, const ByteBuffer& b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

TEST(KeyProperty, DecodeInvertsEncode) {
  testing::RandomValues random(21);
  for (int i = 0; i < 3000; ++i) {
    std::vector<Value> values;
    for (std::size_t n = random.pick(4) + 1; n > 0; --n) values.push_back(random.any());
    ByteBuffer key;
    encode_key_row(values, key);
    auto decoded = decode_key_values(key, values.size());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    // The decoder must stop exactly at the key's end, so a value that takes too few bytes fails
    // here even when it looks right.
    ASSERT_EQ(decoded->consumed, key.size());
    for (std::size_t j = 0; j < values.size(); ++j) {
      // encode_key_row stores -0.0 as +0.0, so the original is folded before the two are compared.
      ASSERT_TRUE(identical(decoded->values[j], folded_zero(values[j])))
          << value_debug(values[j]) << " came back as " << value_debug(decoded->values[j]);
    }
  }
}

// Byte order against the order a kind's keys are defined to follow.
void check_order(ValueTag tag, Collation collation,
                 std::weak_ordering (*value_order)(const Value&, const Value&), int seed) {
  testing::RandomValues random(seed);
  std::vector<Value> values;
  for (int i = 0; i < 150; ++i) {
    if (tag == ValueTag::Text && collation != Collation::Binary) {
      values.push_back(Value::text(random.text(true)));
    } else {
      values.push_back(random.of(tag));
    }
  }
  // Each ordered pair is tried, 150 * 150 = 22500 in all, so a value also meets itself and must
  // give equal keys, and both directions of a pair are checked. A failed ASSERT leaves only this
  // helper; the caller goes on to its next kind.
  for (const Value& a : values) {
    for (const Value& b : values) {
      ASSERT_EQ(compare_bytes(key_of(a, collation), key_of(b, collation)), value_order(a, b))
          << value_tag_name(tag) << " " << static_cast<int>(collation) << ": " << value_debug(a)
          << " vs " << value_debug(b);
    }
  }
}

// as_text needs two text values, which check_order supplies when its tag is Text.
std::weak_ordering nocase_order(const Value& a, const Value& b) {
  return compare_text_collated(Collation::NoCase, a.as_text(), b.as_text());
}
std::weak_ordering rtrim_order(const Value& a, const Value& b) {
  return compare_text_collated(Collation::Rtrim, a.as_text(), b.as_text());
}

// IEEE-754 sign-flip order: the order of doubles with -0.0 before +0.0 and NaNs
// at the ends by pattern.
std::weak_ordering sign_flip_order(const Value& a, const Value& b) {
  // A negative has all its bits inverted, so larger magnitudes sort lower; a positive only gets
  // its top bit set, which puts it above the negatives. For example -0.0 is 0x8000000000000000 and
  // becomes 0x7FFFFFFFFFFFFFFF, just below +0.0, which becomes 0x8000000000000000.
  auto key = [](double d) {
    auto bits = std::bit_cast<std::uint64_t>(d);
    return (bits >> 63) ? ~bits : bits ^ (1ull << 63);
  };
  return key(a.as_real()) <=> key(b.as_real());
}

TEST(KeyProperty, ByteOrderIsValueOrderWithinEachKind) {
  int seed = 100;
  for (ValueTag tag : {ValueTag::Integer, ValueTag::Text, ValueTag::Blob, ValueTag::Boolean,
                       ValueTag::Time, ValueTag::Date, ValueTag::Timestamp, ValueTag::Interval,
                       ValueTag::Jsonb, ValueTag::TsVector, ValueTag::TsQuery, ValueTag::Json}) {
    check_order(tag, Collation::Binary, compare_values_by_class, ++seed);
  }
  check_order(ValueTag::Text, Collation::NoCase, nocase_order, ++seed);
  check_order(ValueTag::Text, Collation::Rtrim, rtrim_order, ++seed);
  // Reals get their own order because binary keys keep -0.0 and +0.0 apart.
  check_order(ValueTag::Real, Collation::Binary, sign_flip_order, ++seed);
}

TEST(KeyProperty, IntervalLengthKeysOrderByLength) {
  testing::RandomValues random(5);
  std::vector<Value> values;
  for (int i = 0; i < 150; ++i) values.push_back(random.of(ValueTag::Interval));
  for (const Value& a : values) {
    for (const Value& b : values) {
      auto bytes =
          compare_bytes(key_of(a, Collation::IntervalLength), key_of(b, Collation::IntervalLength));
      auto lengths = interval_length(a.as_interval()) <=> interval_length(b.as_interval());
      // Equal lengths give equal keys; shorter fits-in-64-bit lengths come first.
      ASSERT_EQ(lengths == 0, bytes == 0) << value_debug(a) << " " << value_debug(b);
    }
  }
}

TEST(KeyProperty, KeyBuildersFoldNegativeZero) {
  Value negative = Value::real(-0.0);
  Value nested = Value::array({Value::integer(1), Value::array({negative})});
  std::vector<Value> row = {negative, nested};
  ByteBuffer plain;
  encode_key_value(negative, plain);
  // After the tag byte 0x05 come the inverted bits of -0.0, high byte first: encode_key_value does
  // not fold the sign.
  EXPECT_EQ(plain, (ByteBuffer{0x05, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  ByteBuffer zero_row;
  // The reference row is folded by hand, so both key builders are measured against a key that
  // never held a -0.0.
  encode_key_row(std::vector<Value>{Value::real(0.0), folded_zero(nested)}, zero_row);
  ByteBuffer from_row;
  encode_key_row(row, from_row);
  EXPECT_EQ(from_row, zero_row);
  ByteBuffer from_columns;
  std::vector<std::uint16_t> positions = {0, 1};
  ASSERT_TRUE(encode_key_columns(row, positions, from_columns).has_value());
  EXPECT_EQ(from_columns, zero_row);
  EXPECT_EQ(key_of(negative, Collation::NoCase), key_of(Value::real(0.0), Collation::NoCase));
  auto decoded = decode_key_value(plain);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(identical(decoded->value, negative));
}

TEST(KeyProperty, IntegersSortInNumericOrder) {
  // Comparing neighbours is enough, as byte order is transitive. The values sit on both sides of
  // zero and of the step from 255 to 256, where the low byte wraps.
  std::vector<std::int64_t> ascending = {-256, -255, -1, 0, 1, 255, 256};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(key_of(Value::integer(ascending[i])), key_of(Value::integer(ascending[i + 1])));
  }
  // The explicit length 2 keeps the zero byte, at which a plain C string would end. The longer
  // text must follow its prefix "a" and still come before "ab".
  EXPECT_LT(key_of(Value::text("a")), key_of(Value::text(std::string("a\0", 2))));
  EXPECT_LT(key_of(Value::text(std::string("a\0", 2))), key_of(Value::text("ab")));
  EXPECT_LT(key_of(Value::array({Value::integer(1)})),
            key_of(Value::array({Value::integer(1), Value::integer(0)})));
}

}  // namespace key_property_test
}  // namespace
}  // namespace keldorn::sql
