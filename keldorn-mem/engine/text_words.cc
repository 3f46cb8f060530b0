#include "keldorn-mem/engine/text_words.h"

#include <unicode/brkiter.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <array>
#include <cstring>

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
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '@') return AsciiClass::Letter;
  if (c >= '0' && c <= '9') return AsciiClass::Digit;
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

constexpr bool alphanumeric_ascii(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Per ASCII byte, in one lookup: whether it stands inside a word on its own, and whether
// it is a letter or a digit, the bytes that make a segment a word.
constexpr std::uint8_t kInWord = 1;
constexpr std::uint8_t kAlphanumeric = 2;
constexpr std::array<std::uint8_t, 128> kScanFlags = [] {
  std::array<std::uint8_t, 128> table{};
  for (int c = 0; c < 128; ++c) {
    table[c] =
        static_cast<std::uint8_t>((kWordBytes[c] ? kInWord : 0) |
                                  (alphanumeric_ascii(static_cast<char>(c)) ? kAlphanumeric : 0));
  }
  return table;
}();

std::uint8_t scan_flags(char c) {
  return kScanFlags[static_cast<unsigned char>(c) & 0x7f];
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

bool TextWords::next_ascii_word(std::size_t& begin, std::size_t& end) {
  const std::string_view text = text_;
  const std::size_t n = text.size();
  std::size_t at = cursor_;
  for (;;) {
    while (at < n && !word_byte(text[at])) ++at;
    if (at == n) {
      cursor_ = n;
      return false;
    }
    const std::size_t first = at;
    std::uint8_t seen = scan_flags(text[at]);
    std::size_t j = at + 1;
    while (j < n) {
      const std::uint8_t flags = scan_flags(text[j]);
      if ((flags & kInWord) != 0) {
        seen |= flags;
        ++j;
        continue;
      }
      const AsciiClass here = ascii_class(text[j]);
      if (j + 1 >= n || (here != AsciiClass::MidLetterOrNumber && here != AsciiClass::MidNumber)) {
        break;
      }
      const AsciiClass before = ascii_class(text[j - 1]);
      const AsciiClass after = ascii_class(text[j + 1]);
      const bool letters = here == AsciiClass::MidLetterOrNumber && before == AsciiClass::Letter &&
                           after == AsciiClass::Letter;
      const bool digits = before == AsciiClass::Digit && after == AsciiClass::Digit;
      if (!letters && !digits) break;
      seen |= scan_flags(text[j + 1]);
      j += 2;
    }
    at = j;
    if ((seen & kAlphanumeric) != 0) {
      cursor_ = j;
      begin = first;
      end = j;
      return true;
    }
  }
}

bool TextWords::ascii_word(std::size_t begin, std::size_t end) const {
  for (std::size_t i = begin; i < end; ++i) {
    const char c = text_[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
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
  for (char& c : lowered_) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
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
