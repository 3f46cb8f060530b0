// Random values for property tests: every kind, with the edge payloads (zero, signed
// extremes, NaN, -0.0, empty and embedded-NUL strings, short and heap texts, nested
// arrays) drawn often.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "keldorn-sql/types/value.h"

namespace keldorn::sql::testing {

// One generator feeds all the methods, so a value depends on the seed and on the draws made before
// it; adding or reordering a draw changes what a given seed yields from there on.
class RandomValues {
 public:
  explicit RandomValues(std::uint64_t seed) : rng_(seed) {}

  std::int64_t integer() {
    // Draws 4 and 5 both go to default, so a third of the results are shifted words and each case
    // above gets a sixth.
    switch (pick(6)) {
      case 0:
        return 0;
      case 1:
        return std::numeric_limits<std::int64_t>::min();
      case 2:
        return std::numeric_limits<std::int64_t>::max();
      case 3:
        // The cast comes before the subtraction to keep it signed: pick gives 0 to 599, so the
        // result runs from -300 to 299.
        return static_cast<std::int64_t>(pick(600)) - 300;
      default: {
        // Magnitudes of every byte width.
        std::int64_t v = static_cast<std::int64_t>(rng_() >> pick(64));
        return pick(2) ? v : -v;
      }
    }
  }

  double real() {
    switch (pick(8)) {
      case 0:
        return std::numeric_limits<double>::quiet_NaN();
      case 1:
        return -0.0;
      case 2:
        return 0.0;
      case 3:
        return std::numeric_limits<double>::infinity();
      case 4:
        return -std::numeric_limits<double>::infinity();
      case 5:
        return static_cast<double>(integer());
      default:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
    }
  }

  // The length n counts appended pieces, not bytes: é adds two, so 59 pieces can reach 118 bytes.
  // One draw in four takes n from 0 to 59, the others from 0 to 7.
  std::string text(bool ascii_letters_only = false) {
    std::size_t n = pick(4) == 0 ? pick(60) : pick(8);
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      if (ascii_letters_only) {
        static constexpr char kChars[] = "aAbBzZ  \t";
        // The - 1 leaves out the literal's closing NUL. The space stands twice in kChars, so it is
        // drawn twice as often as the other characters.
        s += kChars[pick(sizeof(kChars) - 1)];
        continue;
      }
      switch (pick(6)) {
        case 0:
          s += '\0';
          break;
        case 1:
          s += ' ';
          break;
        case 2:
          s += "\xC3\xA9";  // é
          break;
        default:
          // 'A' + 57 is 'z', so this covers both letter cases and the six punctuation characters
          // between them.
          s += static_cast<char>('A' + pick(58));
      }
    }
    return s;
  }

  std::vector<std::uint8_t> bytes() {
    std::size_t n = pick(4) == 0 ? pick(60) : pick(6);
    std::vector<std::uint8_t> b(n);
    for (auto& x : b) x = pick(3) == 0 ? 0 : static_cast<std::uint8_t>(rng_());
    return b;
  }

  Interval interval() {
    auto field32 = [&] {
      switch (pick(4)) {
        case 0:
          return std::numeric_limits<std::int32_t>::min();
        case 1:
          return std::numeric_limits<std::int32_t>::max();
        default:
          return static_cast<std::int32_t>(pick(200)) - 100;
      }
    };
    return Interval{field32(), field32(),
                    pick(3) == 0 ? integer() : static_cast<std::int64_t>(pick(100))};
  }

  Value of(ValueTag tag, int depth = 0) {
    switch (tag) {
      case ValueTag::Null:
        return Value();
      case ValueTag::Integer:
        return Value::integer(integer());
      case ValueTag::Real:
        return Value::real(real());
      case ValueTag::Text:
        return Value::text(text());
      case ValueTag::Blob: {
        auto b = bytes();
        return Value::blob(b);
      }
      case ValueTag::Boolean:
        return Value::boolean(pick(2));
      case ValueTag::Time:
        return Value::time(integer());
      case ValueTag::Date:
        // The cast keeps the low 32 bits, so the 64-bit minimum becomes 0 and the maximum becomes
        // -1.
        return Value::date(static_cast<std::int32_t>(integer()));
      case ValueTag::Timestamp:
        return Value::timestamp(integer());
      case ValueTag::Interval:
        return Value::interval(interval());
      case ValueTag::Json:
        return Value::json(text());
      case ValueTag::Jsonb: {
        auto b = bytes();
        return Value::jsonb(b);
      }
      case ValueTag::TsVector: {
        auto b = bytes();
        return Value::ts_vector(b);
      }
      case ValueTag::TsQuery: {
        auto b = bytes();
        return Value::ts_query(b);
      }
      case ValueTag::Array: {
        std::vector<Value> elements;
        // Arrays at depth 2 are empty, which ends the recursion through any(): starting from depth
        // 0, at most three arrays nest.
        std::size_t n = depth >= 2 ? 0 : pick(4);
        for (std::size_t i = 0; i < n; ++i) elements.push_back(any(depth + 1));
        return Value::array(std::move(elements));
      }
      case ValueTag::Vector: {
        std::vector<float> f(pick(5));
        for (auto& x : f) x = static_cast<float>(real());
        return Value::vector(f);
      }
    }
    return Value();
  }

  // The 16 matches the sixteen tags handled in of(). Tags are drawn by number from 0 to 15, so a
  // further tag needs a larger bound to be reached.
  Value any(int depth = 0) { return of(static_cast<ValueTag>(pick(16)), depth); }

  // n must not be zero, since the remainder would be undefined.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

 private:
  std::mt19937_64 rng_;
};

}  // namespace keldorn::sql::testing
