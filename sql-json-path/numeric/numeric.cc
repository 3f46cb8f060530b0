/*
 * Reads number text into a coefficient, a weight and a scale, and turns that form back into text
 * or a 64-bit integer. parse_numeric collects the digits and make_numeric brings them to the
 * stripped form that rounding, rendering and comparison build on. The conversions to decimal and
 * integer parse, then round, and only then test the range, since a carry can add a digit.
 * Conversion to double takes a separate path: the text's form is checked here and strtod computes
 * the value.
 */
#include "sql-json-path/numeric/numeric.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-base/hex.h"

namespace keldorn::json_path {

namespace {

// Bounds the exponent while it is being read, so that neither it nor its sum with a digit count
// comes near the 64-bit limit.
constexpr std::int64_t kMaxExponent = std::int64_t{1} << 30;

std::string_view trim_ascii_space(std::string_view s) {
  while (!s.empty() && base::is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && base::is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// A digit too large for the base counts as no digit: '9' in base 8 gives -1.
int digit_of(char c, int base) {
  const int d = keldorn::base::hex_value(c);
  return d < base ? d : -1;
}

// A run of decimal digits in which '_' stands only between two digits. Appends the
// digits to `out` and returns the characters consumed; nullopt when an underscore is
// misplaced.
std::optional<std::size_t> read_digit_run(std::string_view s, std::string& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (base::is_ascii_digit(c)) {
      out.push_back(c);
      ++i;
    } else if (c == '_') {
      // Both neighbours are looked at, so "1__2", "_1" and "1_" all fail.
      bool after_digit = i > 0 && base::is_ascii_digit(s[i - 1]);
      bool before_digit = i + 1 < s.size() && base::is_ascii_digit(s[i + 1]);
      if (!after_digit || !before_digit) return std::nullopt;
      ++i;
    } else {
      break;
    }
  }
  return i;
}

// Digits of base 2, 8 or 16 (a single '_' may stand before any digit) to decimal
// digits; nullopt on any other character or beyond the integer-digit limit.
std::optional<std::string> radix_to_decimal(std::string_view s, int base) {
  // Little-endian limbs of 10^9.
  std::vector<std::uint32_t> limbs;
  bool any = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      if (i + 1 >= s.size() || digit_of(s[i + 1], base) < 0) return std::nullopt;
      continue;
    }
    int d = digit_of(s[i], base);
    if (d < 0) return std::nullopt;
    any = true;
    // Multiplies the number so far by the base and adds the new digit. A limb is below 10^9 and
    // the base at most 16, so the carry stays at 15 or less and one new limb can hold it.
    std::uint64_t carry = static_cast<std::uint64_t>(d);
    for (auto& limb : limbs) {
      std::uint64_t v = static_cast<std::uint64_t>(limb) * static_cast<std::uint64_t>(base) + carry;
      limb = static_cast<std::uint32_t>(v % 1000000000u);
      carry = v / 1000000000u;
    }
    if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
    // Stops early so that long input can't keep growing the work. The test is loose because the
    // top limb may hold a single digit; the exact limit is applied to the finished text.
    if (limbs.size() * 9 > static_cast<std::size_t>(kMaxIntegerDigits) + 9) return std::nullopt;
  }
  if (!any) return std::nullopt;
  // Leading zeros never create a limb, so no limbs after at least one digit means the value is
  // zero.
  if (limbs.empty()) return std::string("0");
  std::string out = std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    std::string part = std::to_string(limbs[i]);
    // Every limb below the top one stands for nine digits and needs its zeros back: limbs 5 and 1
    // give 1000000005, not 15.
    out.append(9 - part.size(), '0');
    out += part;
  }
  if (static_cast<std::int64_t>(out.size()) > kMaxIntegerDigits) return std::nullopt;
  return out;
}

}  // namespace

bool Numeric::is_zero() const noexcept {
  for (char c : digits) {
    if (c != '0') return false;
  }
  return true;
}

// Each stripped zero moves the point by one: "007" with weight 3 becomes "7" with weight 1, and
// "05" with weight 1 becomes "5" with weight 0, which is 0.5.
std::optional<Numeric> make_numeric(bool negative, std::string_view digits, std::int64_t weight,
                                    std::int32_t scale) {
  std::size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  Numeric n;
  n.scale = scale;
  // Zero drops its sign and weight here but keeps its scale, so "-0.00" later renders as "0.00".
  if (lead == digits.size()) return n;
  n.digits.assign(digits.substr(lead));
  n.weight = weight - static_cast<std::int64_t>(lead);
  n.negative = negative;
  if (n.weight > kMaxIntegerDigits) return std::nullopt;
  return n;
}

// For "-12.50e1" the coefficient is 1250 with two integer and two fraction digits; the exponent
// makes the weight 3 and the scale 1, so the value renders as -125.0.
std::optional<Numeric> parse_numeric(std::string_view text) {
  std::string_view s = trim_ascii_space(text);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Only a base letter after the 0 selects a radix; "0123" goes on as decimal.
  if (s.size() >= 2 && s[0] == '0') {
    int base = 0;
    switch (s[1]) {
      case 'b':
      case 'B':
        base = 2;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'x':
      case 'X':
        base = 16;
        break;
      default:
        break;
    }
    if (base != 0) {
      auto dec = radix_to_decimal(s.substr(2), base);
      if (!dec) return std::nullopt;
      // An integer has its point after the last digit, so the weight is the digit count.
      return make_numeric(negative, *dec, static_cast<std::int64_t>(dec->size()), 0);
    }
  }
  std::string coefficient;
  auto int_len = read_digit_run(s, coefficient);
  if (!int_len) return std::nullopt;
  std::size_t pos = *int_len;
  // Must be taken before the fraction is read, because its digits go into the same string.
  std::int64_t int_digits = static_cast<std::int64_t>(coefficient.size());
  std::int64_t frac_digits = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    if (pos < s.size() && s[pos] == '_') return std::nullopt;
    auto frac_len = read_digit_run(s.substr(pos), coefficient);
    if (!frac_len) return std::nullopt;
    pos += *frac_len;
    frac_digits = static_cast<std::int64_t>(coefficient.size()) - int_digits;
  }
  // Either side of the point may be empty, as in "5." or ".5", but not both.
  if (coefficient.empty()) return std::nullopt;
  std::int64_t exponent = 0;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    bool exp_negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
      exp_negative = s[pos] == '-';
      ++pos;
    }
    std::string exp_digits;
    if (pos < s.size() && s[pos] == '_') return std::nullopt;
    auto exp_len = read_digit_run(s.substr(pos), exp_digits);
    if (!exp_len || exp_digits.empty()) return std::nullopt;
    pos += *exp_len;
    for (char c : exp_digits) {
      exponent = exponent * 10 + (c - '0');
      // Tested after each digit, so a long exponent is refused before the next multiplication
      // could overflow.
      if (exponent >= kMaxExponent) return std::nullopt;
    }
    if (exp_negative) exponent = -exponent;
  }
  // Anything left over, such as a space inside the number, makes the whole text invalid.
  if (pos != s.size()) return std::nullopt;
  // A negative exponent adds display places: "1e-3" has scale 3. A positive one uses them up:
  // "1.5e3" gives -2, which is raised to 0 below. The limit holds for zero too, so "0e-16384" is
  // refused.
  std::int64_t scale = frac_digits - exponent;
  if (scale > kMaxScale) return std::nullopt;
  return make_numeric(negative, coefficient, int_digits + exponent,
                      static_cast<std::int32_t>(scale < 0 ? 0 : scale));
}

// The sign follows the value and not the digits that remain after the cut, so a caller that wants
// fewer places rounds first.
std::string render_numeric(const Numeric& n, std::int32_t scale) {
  std::string out;
  if (n.is_zero()) {
    out = "0";
    if (scale > 0) {
      out += '.';
      out.append(static_cast<std::size_t>(scale), '0');
    }
    return out;
  }
  if (n.negative) out += '-';
  auto count = static_cast<std::int64_t>(n.digits.size());
  if (n.weight <= 0) {
    out += '0';
  } else {
    for (std::int64_t i = 0; i < n.weight; ++i) {
      // Places past the coefficient are zeros: digits "15" with weight 4 give 1500.
      out += i < count ? n.digits[static_cast<std::size_t>(i)] : '0';
    }
  }
  if (scale > 0) {
    out += '.';
    for (std::int64_t i = 0; i < scale; ++i) {
      // Index of the coefficient digit for this place; it is negative for zeros right after the
      // point. Digits "5" with weight -2 at scale 3 give indexes -2, -1 and 0, so 0.005.
      std::int64_t at = n.weight + i;
      out += at >= 0 && at < count ? n.digits[static_cast<std::size_t>(at)] : '0';
    }
  }
  return out;
}

// Works on the coefficient alone. For 9.96 to one place, keep is 2 and the next digit is 6; 99
// carries to 00, a 1 goes in front and the weight rises to 2, which is 10.0.
void round_numeric(Numeric& n, std::int64_t fraction_digits) {
  if (n.is_zero()) {
    n.negative = false;
    return;
  }
  std::int64_t keep = n.weight + fraction_digits;
  if (keep >= static_cast<std::int64_t>(n.digits.size())) return;
  // The value is below a tenth of the last place kept, so it can't round up.
  if (keep < 0) {
    n.digits.clear();
    n.weight = 0;
    n.negative = false;
    return;
  }
  // With keep at 0 the first digit decides: 0.6 to no places empties the coefficient, and the
  // carry still pending then puts in the 1.
  bool round_up = n.digits[static_cast<std::size_t>(keep)] >= '5';
  n.digits.resize(static_cast<std::size_t>(keep));
  if (round_up) {
    std::size_t i = n.digits.size();
    bool carry = true;
    while (carry && i > 0) {
      --i;
      if (n.digits[i] == '9') {
        n.digits[i] = '0';
      } else {
        ++n.digits[i];
        carry = false;
      }
    }
    if (carry) {
      n.digits.insert(n.digits.begin(), '1');
      ++n.weight;
    }
  }
  // Cutting without rounding up can leave an empty coefficient, as for -0.4 to no places, and zero
  // carries no sign.
  if (n.is_zero()) n.negative = false;
}

std::optional<std::string> normalize_numeric_text(std::string_view text) {
  auto n = parse_numeric(text);
  if (!n) return std::nullopt;
  return render_numeric(*n);
}

std::optional<std::string> numeric_to_decimal(std::string_view text, std::int64_t precision,
                                              std::int64_t scale) {
  // These ranges also make the later narrowing of scale to 32 bits lossless.
  if (precision < 1 || precision > 1000 || scale < -1000 || scale > 1000) return std::nullopt;
  auto n = parse_numeric(text);
  if (!n) return std::nullopt;
  round_numeric(*n, scale);
  // The weight is read after rounding: 99.96 as (3, 1) becomes 100.0 with weight 3, above the 2
  // allowed. A negative scale widens the limit, so (2, -3) takes 12345 and gives 12000.
  if (!n->is_zero() && n->weight > precision - scale) return std::nullopt;
  return render_numeric(*n, static_cast<std::int32_t>(scale));
}

std::optional<std::int64_t> numeric_to_i64(std::string_view text) {
  auto n = parse_numeric(text);
  if (!n) return std::nullopt;
  round_numeric(*n, 0);
  // The largest 64-bit value has 19 digits. Longer numbers stop here, before up to 131072 digits
  // are written; from_chars settles the 19-digit cases, where the negative side reaches one
  // further.
  if (n->weight > 19) return std::nullopt;
  std::string s = render_numeric(*n, 0);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

namespace {

// Decimal float text: sign, digits with an optional point (one digit at least), an
// optional exponent. Returns the mantissa (without sign) or nullopt.
std::optional<std::string_view> decimal_float_mantissa(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa_start = i;
  bool digit = false;
  while (i < s.size() && base::is_ascii_digit(s[i])) {
    ++i;
    digit = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && base::is_ascii_digit(s[i])) {
      ++i;
      digit = true;
    }
  }
  if (!digit) return std::nullopt;
  std::size_t mantissa_end = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool exp_digit = false;
    while (i < s.size() && base::is_ascii_digit(s[i])) {
      ++i;
      exp_digit = true;
    }
    if (!exp_digit) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return s.substr(mantissa_start, mantissa_end - mantissa_start);
}

// C99 hexadecimal floating text; returns whether the mantissa is all zeros, or
// nullopt when the text is not of that form.
std::optional<bool> hex_float_all_zero(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i + 1 >= s.size() || s[i] != '0' || (s[i + 1] != 'x' && s[i + 1] != 'X')) {
    return std::nullopt;
  }
  i += 2;
  bool digit = false;
  // Covers the digits on both sides of the point. The exponent has no say, as 0x0p5 is still zero.
  bool all_zero = true;
  auto hex = [](char c) { return digit_of(c, 16) >= 0; };
  while (i < s.size() && hex(s[i])) {
    all_zero = all_zero && s[i] == '0';
    ++i;
    digit = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && hex(s[i])) {
      all_zero = all_zero && s[i] == '0';
      ++i;
      digit = true;
    }
  }
  if (!digit) return std::nullopt;
  if (i < s.size() && (s[i] == 'p' || s[i] == 'P')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool exp_digit = false;
    while (i < s.size() && base::is_ascii_digit(s[i])) {
      ++i;
      exp_digit = true;
    }
    if (!exp_digit) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return all_zero;
}

// Overflow comes back from strtod as infinity and is refused here. Underflow to zero is passed on,
// because only the caller knows whether the text had a nonzero digit.
std::optional<double> strtod_exact(const std::string& s) {
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> numeric_text_to_f64(std::string_view text) {
  std::string_view s = trim_ascii_space(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Checking the form first keeps out words that strtod would take, such as inf and nan.
  // Underscores, which parse_numeric allows, are refused here.
  if (auto mantissa = decimal_float_mantissa(s)) {
    auto v = strtod_exact(std::string(s));
    if (!v) return std::nullopt;
    // Tells a true zero from underflow: "0e-400" is zero, while "1e-400" has a nonzero mantissa
    // digit and is refused.
    if (*v == 0.0) {
      for (char c : *mantissa) {
        if (c != '0' && c != '.') return std::nullopt;
      }
    }
    return v;
  }
  if (auto all_zero = hex_float_all_zero(s)) {
    if (*all_zero) return 0.0;
    auto v = strtod_exact(std::string(s));
    // Zero texts have already returned, so a zero result here can only be underflow.
    if (!v || *v == 0.0) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::strong_ordering compare_numeric(const Numeric& a, const Numeric& b) {
  bool az = a.is_zero();
  bool bz = b.is_zero();
  // Zero is settled first because its weight of 0 says nothing about size: 0.001 has weight -2 and
  // is still the larger.
  if (az && bz) return std::strong_ordering::equal;
  if (az) return b.negative ? std::strong_ordering::greater : std::strong_ordering::less;
  if (bz) return a.negative ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.negative != b.negative) {
    return a.negative ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  std::strong_ordering magnitude = std::strong_ordering::equal;
  // Weights rank magnitudes only because make_numeric leaves a nonzero leading digit.
  if (a.weight != b.weight) {
    magnitude = a.weight <=> b.weight;
  } else {
    std::size_t n = std::max(a.digits.size(), b.digits.size());
    for (std::size_t i = 0; i < n && magnitude == 0; ++i) {
      // The shorter coefficient is read as if padded with zeros, so 1.5 and 1.50 are equal.
      char da = i < a.digits.size() ? a.digits[i] : '0';
      char db = i < b.digits.size() ? b.digits[i] : '0';
      magnitude = da <=> db;
    }
  }
  // Comparing from the other side reverses the order: -3 has the larger magnitude than -2 and so
  // is less.
  if (a.negative) return 0 <=> magnitude;
  return magnitude;
}

}  // namespace keldorn::json_path
