#include "keldorn-mem/ranking/text_words.h"

#include <unicode/brkiter.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "keldorn-base/ascii.h"
#include "keldorn-crypto/secure_memory.h"

namespace keldorn::mem {

struct TextWords::Icu {
  std::unique_ptr<icu::BreakIterator> words;
  UCaseMap* lower = nullptr;
  UText* text = nullptr;
  std::int32_t position = 0;
  bool opened = false;  // the segmenter and the case mapper have been asked for

  ~Icu() {
    if (text != nullptr) utext_close(text);
    if (lower != nullptr) ucasemap_close(lower);
  }
};

namespace {

// The word-break classes of ASCII characters that can stand inside a word. Beside the
// letters, digits and the underscore (ExtendNumLet), a full stop or apostrophe joins two
// letters or two digits, a comma or semicolon two digits. ICU's rules count the at sign
// as a letter, so that mail addresses stay whole, and leave the colon, a MidLetter of
// the Unicode rules, out: it joins nothing.
enum class AsciiClass : std::uint8_t {
  Other,
  Letter,
  Digit,
  Underscore,
  MidLetterOrNumber,
  MidNumber
};

constexpr AsciiClass classify_ascii(char c) {
  if (base::is_ascii_letter(c) || c == '@') return AsciiClass::Letter;
  if (base::is_ascii_digit(c)) return AsciiClass::Digit;
  switch (c) {
    case '_':
      return AsciiClass::Underscore;
    case '.':
    case '\'':
      return AsciiClass::MidLetterOrNumber;
    case ',':
    case ';':
      return AsciiClass::MidNumber;
    default:
      return AsciiClass::Other;
  }
}

// The class of every ASCII byte, looked up once per character of the scan.
constexpr std::array<AsciiClass, 128> kAsciiClasses = [] {
  std::array<AsciiClass, 128> table{};
  for (int c = 0; c < 128; ++c) table[c] = classify_ascii(static_cast<char>(c));
  return table;
}();

// Only bytes of ASCII texts are classified.
AsciiClass ascii_class(char c) {
  return kAsciiClasses[static_cast<unsigned char>(c) & 0x7f];
}

constexpr bool in_word(AsciiClass c) {
  return c == AsciiClass::Letter || c == AsciiClass::Digit || c == AsciiClass::Underscore;
}

// Whether each ASCII byte stands inside a word on its own, looked up once per character.
constexpr std::array<bool, 128> kWordBytes = [] {
  std::array<bool, 128> table{};
  for (int c = 0; c < 128; ++c) table[c] = in_word(kAsciiClasses[c]);
  return table;
}();

bool word_byte(char c) {
  return kWordBytes[static_cast<unsigned char>(c) & 0x7f];
}

// Eight bytes at a time: a text is ASCII when no byte has its high bit set.
bool all_ascii(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t high = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    high |= word;
  }
  for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080ull) == 0;
}

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const std::int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

TextWords::TextWords(AsciiTexts ascii)
    : icu_(std::make_unique<Icu>()), scan_ascii_(ascii == AsciiTexts::Scanned) {}

void TextWords::open_icu() {
  if (icu_->opened) return;
  icu_->opened = true;
  UErrorCode status = U_ZERO_ERROR;
  icu_->words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) icu_->words.reset();
  status = U_ZERO_ERROR;
  // The empty locale is the root: the language-independent mapping.
  icu_->lower = ucasemap_open("", 0, &status);
  if (U_FAILURE(status)) icu_->lower = nullptr;
}

TextWords::~TextWords() {
  wipe_word();
  crypto::secure_wipe(lowered_.data(), lowered_.capacity());
}

void TextWords::start(std::string_view text) {
  text_ = text;
  icu_->position = 0;
  cursor_ = 0;
  ascii_ = scan_ascii_ && all_ascii(text);
  plain_ = ascii_ && std::memchr(text.data(), '_', text.size()) == nullptr &&
           std::memchr(text.data(), '@', text.size()) == nullptr;
  if (ascii_) return;
  open_icu();
  if (!icu_->words) return;
  UErrorCode status = U_ZERO_ERROR;
  icu_->text =
      utext_openUTF8(icu_->text, text.data(), static_cast<std::int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return;
  icu_->words->setText(icu_->text, status);
  icu_->position = icu_->words->first();
}

bool TextWords::next_segment(std::size_t& begin, std::size_t& end) {
  if (ascii_) return next_ascii_segment(begin, end);
  if (!icu_->words || text_.empty()) return false;
  const std::int32_t next = icu_->words->next();
  if (next == icu::BreakIterator::DONE) return false;
  // Over a UTF-8 text the boundaries are byte offsets.
  begin = static_cast<std::size_t>(icu_->position);
  end = static_cast<std::size_t>(next);
  icu_->position = next;
  return true;
}

// The next run of word characters and the joining marks between them; the characters
// between runs are segments of their own that hold no word, so they are skipped.
bool TextWords::next_ascii_segment(std::size_t& begin, std::size_t& end) {
  const std::size_t n = text_.size();
  while (cursor_ < n && !word_byte(text_[cursor_])) ++cursor_;
  if (cursor_ == n) return false;
  begin = cursor_;
  std::size_t j = cursor_ + 1;
  while (j < n) {
    if (word_byte(text_[j])) {
      ++j;
      continue;
    }
    const AsciiClass here = ascii_class(text_[j]);
    if (j + 1 >= n || (here != AsciiClass::MidLetterOrNumber && here != AsciiClass::MidNumber)) {
      break;
    }
    const AsciiClass before = ascii_class(text_[j - 1]);
    const AsciiClass after = ascii_class(text_[j + 1]);
    const bool letters = here == AsciiClass::MidLetterOrNumber && before == AsciiClass::Letter &&
                         after == AsciiClass::Letter;
    const bool digits = before == AsciiClass::Digit && after == AsciiClass::Digit;
    if (!letters && !digits) break;
    j += 2;
  }
  end = j;
  cursor_ = j;
  return true;
}

TextWords::AsciiBlock TextWords::ascii_block(std::size_t at) const {
  const std::string_view text = text_;
  const std::size_t size = std::min<std::size_t>(64, text.size() - at);
  const char* bytes = text.data() + at;
  // Bit i of each mask: the block's byte i is of that class.
  std::uint64_t letters = 0;
  std::uint64_t digits = 0;
  std::uint64_t others_inside = 0;  // the underscores
  std::uint64_t signs = 0;          // '@', a letter to the segmenter but neither letter nor digit
  std::uint64_t mid_letter = 0;     // '.' and '\'', which join two letters or two digits
  std::uint64_t mid_number = 0;     // ',' and ';', which join two digits
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes a compare: every byte is ASCII, so the signed compares order them as
  // their codes.
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i folded = _mm_or_si128(x, _mm_set1_epi8(0x20));
    const auto bits = [](__m128i m) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(m)));
    };
    const auto equal = [&](char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    const __m128i at_sign = equal('@');
    const __m128i letter =
        _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                   _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), folded)),
                     at_sign);
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)),
                                        _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), x));
    letters |= bits(letter) << i;
    digits |= bits(digit) << i;
    signs |= bits(at_sign) << i;
    others_inside |= bits(equal('_')) << i;
    mid_letter |= bits(_mm_or_si128(equal('.'), equal('\''))) << i;
    mid_number |= bits(_mm_or_si128(equal(','), equal(';'))) << i;
  }
#endif
  for (; i < size; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    switch (ascii_class(bytes[i])) {
      case AsciiClass::Letter:
        letters |= bit;
        if (bytes[i] == '@') signs |= bit;
        break;
      case AsciiClass::Digit:
        digits |= bit;
        break;
      case AsciiClass::Underscore:
        others_inside |= bit;
        break;
      case AsciiClass::MidLetterOrNumber:
        mid_letter |= bit;
        break;
      case AsciiClass::MidNumber:
        mid_number |= bit;
        break;
      case AsciiClass::Other:
        break;
    }
  }
  // A mark joins when the bytes either side of it, in the text and not only in the block,
  // are both letters or both digits.
  const auto before_is = [&](AsciiClass c) -> std::uint64_t {
    return at > 0 && ascii_class(text[at - 1]) == c ? 1 : 0;
  };
  const auto after_is = [&](AsciiClass c) -> std::uint64_t {
    return at + size < text.size() && ascii_class(text[at + size]) == c
               ? std::uint64_t{1} << (size - 1)
               : 0;
  };
  const std::uint64_t letter_before = (letters << 1) | before_is(AsciiClass::Letter);
  const std::uint64_t letter_after = (letters >> 1) | after_is(AsciiClass::Letter);
  const std::uint64_t digit_before = (digits << 1) | before_is(AsciiClass::Digit);
  const std::uint64_t digit_after = (digits >> 1) | after_is(AsciiClass::Digit);
  const std::uint64_t joining = (mid_letter & letter_before & letter_after) |
                                ((mid_letter | mid_number) & digit_before & digit_after);
  return AsciiBlock{letters | digits | others_inside | joining, (letters & ~signs) | digits};
}

bool TextWords::ascii_word(std::size_t begin, std::size_t end) const {
  for (std::size_t i = begin; i < end; ++i) {
    const char c = text_[i];
    if (base::is_ascii_alnum(c)) return true;
  }
  return false;
}

bool TextWords::lower_ascii_word(std::size_t begin, std::size_t end) {
  if (!ascii_word(begin, end)) return false;
  const std::size_t length = end - begin;
  if (lowered_.capacity() < length) {
    std::string bigger;
    bigger.reserve(length);
    crypto::secure_wipe(lowered_.data(), lowered_.capacity());
    lowered_.swap(bigger);
  }
  lowered_.assign(text_.substr(begin, length));
  for (char& c : lowered_) c = base::ascii_lower(c);
  return true;
}

bool TextWords::lower_word(std::size_t begin, std::size_t end) {
  if (ascii_) return lower_ascii_word(begin, end);
  const char* bytes = text_.data();
  bool word = false;
  std::int32_t i = static_cast<std::int32_t>(begin);
  const std::int32_t stop = static_cast<std::int32_t>(end);
  while (i < stop && !word) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, stop, c);
    if (c >= 0 && is_alphanumeric(c)) word = true;
  }
  if (!word || icu_->lower == nullptr) return false;
  // Full lower-casing grows a character by at most three times its bytes.
  const std::size_t length = end - begin;
  if (lowered_.capacity() < 3 * length + 4) {
    std::string bigger;
    bigger.reserve(3 * length + 4);
    crypto::secure_wipe(lowered_.data(), lowered_.capacity());
    lowered_.swap(bigger);
  }
  lowered_.resize(lowered_.capacity());
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t written =
      ucasemap_utf8ToLower(icu_->lower, lowered_.data(), static_cast<std::int32_t>(lowered_.size()),
                           bytes + begin, static_cast<std::int32_t>(length), &status);
  if (U_FAILURE(status) || written < 0) {
    wipe_word();
    return false;
  }
  lowered_.resize(static_cast<std::size_t>(written));
  return true;
}

void TextWords::wipe_word() {
  crypto::secure_wipe(lowered_.data(), lowered_.size());
  lowered_.clear();
}

}  // namespace keldorn::mem
