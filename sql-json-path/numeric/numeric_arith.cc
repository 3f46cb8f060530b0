/*
 * Does exact decimal arithmetic on number texts with pencil-and-paper methods over vectors of
 * digits. The two-operand operations parse both texts, scale the magnitudes to integers, compute
 * on those and work out the sign apart. Then the point goes back in and the result is rendered at
 * a scale chosen by the operation. The digit helpers rely on vectors without leading zeros, with
 * zero as a single 0. Errors travel as values through each step.
 */
#include "sql-json-path/numeric/numeric_arith.h"

#include <algorithm>
#include <vector>

namespace keldorn::json_path {

namespace {

// Digit values 0..9, most significant first, of a non-negative integer.
using Digits = std::vector<std::uint8_t>;

// Keeps the last digit even when it is 0, so zero has one form and lengths can be compared.
void strip_leading_zeros(Digits& d) {
  std::size_t lead = 0;
  while (lead + 1 < d.size() && d[lead] == 0) ++lead;
  d.erase(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(lead));
  if (d.empty()) d.push_back(0);
}

// |n| x 10^scale as digit values; n must have no more than `scale` fraction digits.
NumericResult<Digits> digits_at_scale(const Numeric& n, std::int64_t scale) {
  if (n.is_zero()) return Digits{0};
  // Length of the scaled integer: 1.5 has weight 1, so at scale 2 it takes three digits, 150.
  std::int64_t count = n.weight + scale;
  auto significant = static_cast<std::int64_t>(n.digits.size());
  // Trailing zeros don't count as precision: digits 150 with weight 1 still fit scale 1, as 15.
  while (significant > 0 && n.digits[static_cast<std::size_t>(significant - 1)] == '0') {
    --significant;
  }
  if (significant > count) return std::unexpected(NumericError::Invalid);
  if (count <= 0) return Digits{0};
  Digits d(static_cast<std::size_t>(count), 0);
  for (std::int64_t i = 0; i < count && i < static_cast<std::int64_t>(n.digits.size()); ++i) {
    d[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(n.digits[static_cast<std::size_t>(i)] - '0');
  }
  strip_leading_zeros(d);
  return d;
}

// Reads d as an integer divided by 10^scale: 725 at scale 2 has weight 1 and is 7.25. A weight
// above the integer-digit limit is an overflow.
NumericResult<Numeric> from_digits(bool negative, const Digits& d, std::int64_t scale) {
  std::string ascii;
  ascii.reserve(d.size());
  for (auto v : d) ascii.push_back(static_cast<char>('0' + v));
  auto weight = static_cast<std::int64_t>(d.size()) - scale;
  auto n = make_numeric(negative, ascii, weight,
                        static_cast<std::int32_t>(std::min<std::int64_t>(scale, kMaxScale)));
  if (!n) return std::unexpected(NumericError::Overflow);
  n->scale = static_cast<std::int32_t>(scale);
  return *n;
}

// A longer vector is taken as larger, which holds only without leading zeros.
int compare_digits(const Digits& a, const Digits& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

Digits add_digits(const Digits& a, const Digits& b) {
  // The extra column takes the last carry, as in 999 + 1.
  Digits out(std::max(a.size(), b.size()) + 1, 0);
  int carry = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Both operands are indexed from their last digit, so units line up whatever the lengths.
    int da = i < a.size() ? a[a.size() - 1 - i] : 0;
    int db = i < b.size() ? b[b.size() - 1 - i] : 0;
    int s = da + db + carry;
    out[out.size() - 1 - i] = static_cast<std::uint8_t>(s % 10);
    carry = s / 10;
  }
  strip_leading_zeros(out);
  return out;
}

// a - b with a >= b.
Digits subtract_digits(const Digits& a, const Digits& b) {
  Digits out(a.size(), 0);
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int da = a[a.size() - 1 - i];
    int db = i < b.size() ? b[b.size() - 1 - i] : 0;
    int s = da - db - borrow;
    borrow = s < 0 ? 1 : 0;
    // A negative column takes ten from the next: in 25 - 7 the units give -2, stored as 8 with a
    // borrow, and the tens give 1.
    out[out.size() - 1 - i] = static_cast<std::uint8_t>(s + 10 * borrow);
  }
  strip_leading_zeros(out);
  return out;
}

Digits multiply_digits(const Digits& a, const Digits& b) {
  // Columns in base 10 accumulated in 64-bit, then carried once.
  std::vector<std::uint64_t> acc(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[a.size() - 1 - i] == 0) continue;
    for (std::size_t j = 0; j < b.size(); ++j) {
      acc[i + j] += static_cast<std::uint64_t>(a[a.size() - 1 - i]) * b[b.size() - 1 - j];
    }
    // Settles the columns during very long products. The sum so far never exceeds the full
    // product, which fits in a.size() + b.size() digits, so no carry is lost past the top column.
    if ((i & 0xffff) == 0xffff) {
      std::uint64_t carry = 0;
      for (auto& v : acc) {
        v += carry;
        carry = v / 10;
        v %= 10;
      }
    }
  }
  Digits out(acc.size(), 0);
  std::uint64_t carry = 0;
  for (std::size_t k = 0; k < acc.size(); ++k) {
    std::uint64_t v = acc[k] + carry;
    out[out.size() - 1 - k] = static_cast<std::uint8_t>(v % 10);
    carry = v / 10;
  }
  strip_leading_zeros(out);
  return out;
}

// Quotient and remainder of a / b, b nonzero: long division one decimal digit at a
// time, each by at most nine subtractions.
std::pair<Digits, Digits> divide_digits(const Digits& a, const Digits& b) {
  Digits quotient;
  quotient.reserve(a.size());
  Digits rem{0};
  for (auto digit : a) {
    // A zero remainder is replaced and not extended. A leading 0 would make {0, 5} count as larger
    // than {7} by its length.
    if (rem.size() == 1 && rem[0] == 0) {
      rem[0] = digit;
    } else {
      rem.push_back(digit);
    }
    std::uint8_t q = 0;
    // The remainder was below b before the new digit came in, so it is now below ten times b and q
    // stays a single digit. With b zero this loop would not end.
    while (compare_digits(rem, b) >= 0) {
      rem = subtract_digits(rem, b);
      ++q;
    }
    quotient.push_back(q);
  }
  strip_leading_zeros(quotient);
  return {quotient, rem};
}

bool digits_zero(const Digits& d) {
  return d.size() == 1 && d[0] == 0;
}

// The base-10000 weight of the leading nonzero group and that group's value.
std::pair<std::int64_t, int> leading_group(const Numeric& n) {
  if (n.is_zero()) return {0, 0};
  // The leading digit stands at 10^(weight - 1).
  std::int64_t top = n.weight - 1;
  // Rounds down for negative positions too, where plain division would round toward zero: a top of
  // -1 gives group -1 and -5 gives -2.
  std::int64_t group = top >= 0 ? top / 4 : -((-top + 3) / 4);
  int value = 0;
  // Places outside the coefficient count as 0. For 12345 the group is 1 with value 1; for 0.05 it
  // is -1 with value 500.
  for (std::int64_t p = 4 * group + 3; p >= 4 * group; --p) {
    std::int64_t index = n.weight - 1 - p;
    int d = index >= 0 && index < static_cast<std::int64_t>(n.digits.size())
                ? n.digits[static_cast<std::size_t>(index)] - '0'
                : 0;
    value = value * 10 + d;
  }
  return {group, value};
}

NumericResult<std::string> finish(NumericResult<Numeric> n, bool check_integer_digits) {
  if (!n) return std::unexpected(n.error());
  // Needed after multiply, where rounding can carry into a new leading digit once make_numeric has
  // tested the weight.
  if (check_integer_digits && !n->is_zero() && n->weight > kMaxIntegerDigits) {
    return std::unexpected(NumericError::Overflow);
  }
  return render_numeric(*n);
}

NumericResult<std::string> add_sub(const Numeric& a, Numeric b, bool subtract) {
  // Subtraction becomes addition of the opposite, which is why b is taken by value. Zero stays
  // without a sign.
  if (subtract && !b.is_zero()) b.negative = !b.negative;
  std::int64_t scale = std::max(a.scale, b.scale);
  auto da = digits_at_scale(a, scale);
  auto db = digits_at_scale(b, scale);
  if (!da || !db) return std::unexpected(NumericError::Invalid);
  bool an = a.negative && !a.is_zero();
  bool bn = b.negative && !b.is_zero();
  if (an == bn) return finish(from_digits(an, add_digits(*da, *db), scale), true);
  int order = compare_digits(*da, *db);
  // Equal magnitudes cancel to an unsigned zero that keeps the common scale: 1.50 - 1.5 gives
  // 0.00.
  if (order == 0) return finish(from_digits(false, Digits{0}, scale), true);
  // With opposite signs the larger magnitude sets the sign: 3 + -5 is computed as 5 - 3 and gives
  // -2.
  if (order > 0) return finish(from_digits(an, subtract_digits(*da, *db), scale), true);
  return finish(from_digits(bn, subtract_digits(*db, *da), scale), true);
}

NumericResult<std::string> multiply(const Numeric& a, const Numeric& b) {
  auto da = digits_at_scale(a, a.scale);
  auto db = digits_at_scale(b, b.scale);
  if (!da || !db) return std::unexpected(NumericError::Invalid);
  // The product of the scaled integers has the sum of both scales: 1.5 x 0.25 is 15 x 25 = 375 at
  // scale 3, so 0.375. Rounding happens only when that sum passes the scale limit.
  std::int64_t scale = static_cast<std::int64_t>(a.scale) + b.scale;
  auto product = multiply_digits(*da, *db);
  bool negative = a.negative != b.negative && !digits_zero(product);
  std::string ascii;
  for (auto v : product) ascii.push_back(static_cast<char>('0' + v));
  auto n = make_numeric(negative, ascii, static_cast<std::int64_t>(product.size()) - scale, 0);
  if (!n) return std::unexpected(NumericError::Overflow);
  if (scale > kMaxScale) {
    round_numeric(*n, kMaxScale);
    scale = kMaxScale;
  }
  n->scale = static_cast<std::int32_t>(scale);
  // Rounding can leave an empty coefficient with some other weight, so zero is put back into its
  // usual form.
  if (n->is_zero()) *n = Numeric{"0", 0, n->scale, false};
  return finish(*n, true);
}

NumericResult<std::string> divide(const Numeric& a, const Numeric& b) {
  if (b.is_zero()) return std::unexpected(NumericError::DivisionByZero);
  auto [w1, f1] = leading_group(a);
  auto [w2, f2] = leading_group(b);
  // Estimates the base-10000 weight of the quotient from the leading groups; it is one lower when
  // the dividend's group is not larger. The scale then aims at 16 or more significant digits: 1 /
  // 3 gets -1 and 20 places, 10 / 3 gets 0 and 16 places.
  std::int64_t qweight = w1 - w2 - (f1 <= f2 ? 1 : 0);
  std::int64_t rscale = std::max<std::int64_t>({16 - 4 * qweight, a.scale, b.scale, 0});
  rscale = std::min<std::int64_t>(rscale, kMaxScale);
  // Comes after the scale is known, because a zero quotient still shows all its places.
  if (a.is_zero()) return render_numeric(Numeric{"0", 0, static_cast<std::int32_t>(rscale), false});
  // |a/b| at rscale = (A x 10^(sb + rscale)) / (B x 10^sa), A and B the magnitudes at
  // their own scales.
  auto da = digits_at_scale(a, a.scale);
  auto db = digits_at_scale(b, b.scale);
  if (!da || !db) return std::unexpected(NumericError::Invalid);
  Digits numerator = *da;
  numerator.insert(numerator.end(), static_cast<std::size_t>(b.scale + rscale), 0);
  Digits divisor = *db;
  divisor.insert(divisor.end(), static_cast<std::size_t>(a.scale), 0);
  strip_leading_zeros(divisor);
  auto [quotient, rem] = divide_digits(numerator, divisor);
  // Doubling the remainder tests for half without fractions; a tie goes away from zero. For 2 / 3
  // the remainder 2 doubles to 4, at least 3, so the last 6 becomes 7.
  if (compare_digits(add_digits(rem, rem), divisor) >= 0)
    quotient = add_digits(quotient, Digits{1});
  bool negative = a.negative != b.negative && !digits_zero(quotient);
  return finish(from_digits(negative, quotient, rscale), true);
}

NumericResult<std::string> modulo(const Numeric& a, const Numeric& b) {
  if (b.is_zero()) return std::unexpected(NumericError::DivisionByZero);
  // A common scale turns this into an integer remainder: 7.5 and 2 become 75 and 20, leaving 15,
  // which is 1.5.
  std::int64_t scale = std::max(a.scale, b.scale);
  auto da = digits_at_scale(a, scale);
  auto db = digits_at_scale(b, scale);
  if (!da || !db) return std::unexpected(NumericError::Invalid);
  auto rem = divide_digits(*da, *db).second;
  // The sign comes from the dividend alone: -7 modulo 3 is -1.
  bool negative = a.negative && !digits_zero(rem);
  return finish(from_digits(negative, rem, scale), true);
}

}  // namespace

NumericResult<std::string> numeric_binary(NumericOp op, std::string_view a, std::string_view b) {
  auto na = parse_numeric(a);
  auto nb = parse_numeric(b);
  // Comes before the zero test in divide and modulo, so malformed text over zero reports Invalid
  // and not DivisionByZero.
  if (!na || !nb) return std::unexpected(NumericError::Invalid);
  switch (op) {
    case NumericOp::Add:
      return add_sub(*na, *nb, false);
    case NumericOp::Sub:
      return add_sub(*na, *nb, true);
    case NumericOp::Mul:
      return multiply(*na, *nb);
    case NumericOp::Div:
      return divide(*na, *nb);
    case NumericOp::Mod:
      return modulo(*na, *nb);
  }
  return std::unexpected(NumericError::Invalid);
}

NumericResult<std::string> numeric_negate(std::string_view a) {
  auto n = parse_numeric(a);
  if (!n) return std::unexpected(NumericError::Invalid);
  if (!n->is_zero()) n->negative = !n->negative;
  return render_numeric(*n);
}

NumericResult<std::string> numeric_abs(std::string_view a) {
  auto n = parse_numeric(a);
  if (!n) return std::unexpected(NumericError::Invalid);
  n->negative = false;
  return render_numeric(*n);
}

// Cuts the fraction off, then moves one away from zero where the direction asks for it. The result
// has no fraction digits, even for "0.00".
NumericResult<std::string> numeric_ceil_floor(std::string_view a, bool ceiling) {
  auto n = parse_numeric(a);
  if (!n) return std::unexpected(NumericError::Invalid);
  if (n->is_zero()) return std::string("0");
  bool has_fraction = false;
  // Fraction digits start at index weight; a negative weight means that the whole coefficient is
  // fraction.
  for (std::int64_t i = std::max<std::int64_t>(n->weight, 0);
       i < static_cast<std::int64_t>(n->digits.size()); ++i) {
    if (n->digits[static_cast<std::size_t>(i)] != '0') has_fraction = true;
  }
  Digits integer;
  if (n->weight <= 0) {
    integer = Digits{0};
  } else {
    for (std::int64_t i = 0; i < n->weight; ++i) {
      integer.push_back(
          i < static_cast<std::int64_t>(n->digits.size())
              ? static_cast<std::uint8_t>(n->digits[static_cast<std::size_t>(i)] - '0')
              : 0);
    }
  }
  // Ceiling steps up only positive values and floor only negative ones: for 1.5 ceiling gives 2,
  // while for -1.5 floor gives -2 and ceiling stays at -1.
  if (has_fraction && ceiling != n->negative) integer = add_digits(integer, Digits{1});
  // The ceiling of -0.5 is cut to 0 and must lose its sign.
  bool negative = n->negative && !digits_zero(integer);
  return finish(from_digits(negative, integer, 0), true);
}

}  // namespace keldorn::json_path
