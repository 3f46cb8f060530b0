#include "keldorn-sql/fts/word_segments.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/rbbi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <mutex>

namespace keldorn::sql {

namespace {

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The ICU classes of the ASCII characters that can join a word.
enum class AsciiClass { Other, Letter, Numeric, ExtendNumLet, MidNumLet, MidNum };

constexpr AsciiClass classify(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '@') return AsciiClass::Letter;
  if (c >= '0' && c <= '9') return AsciiClass::Numeric;
  if (c == '_') return AsciiClass::ExtendNumLet;
  if (c == '.' || c == '\'') return AsciiClass::MidNumLet;
  if (c == ',' || c == ';') return AsciiClass::MidNum;
  return AsciiClass::Other;
}

// Every character of a text is classed, so the classes are looked up, not worked out.
constexpr std::array<AsciiClass, 256> kAsciiClasses = [] {
  std::array<AsciiClass, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = classify(static_cast<unsigned char>(c));
  return table;
}();

inline AsciiClass ascii_class(char c) {
  return kAsciiClasses[static_cast<unsigned char>(c)];
}

bool joins(AsciiClass c) {
  return c == AsciiClass::Letter || c == AsciiClass::Numeric || c == AsciiClass::ExtendNumLet;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

SqlResult<void> ascii_segments(
    std::string_view text, bool words_only,
    const std::function<SqlResult<void>(std::size_t, std::size_t)>& each) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    AsciiClass last = ascii_class(text[i]);
    if (!joins(last)) {
      // Everything else stands alone, but for a run of spaces and CR LF.
      ++i;
      if (text[start] == ' ') {
        while (i < text.size() && text[i] == ' ') ++i;
      } else if (text[start] == '\r' && i < text.size() && text[i] == '\n') {
        ++i;
      }
      if (!words_only) {
        if (auto ok = each(start, i - start); !ok) return ok;
      }
      continue;
    }
    bool alnum = is_ascii_alnum(text[i]);
    ++i;
    while (i < text.size()) {
      const AsciiClass next = ascii_class(text[i]);
      if (joins(next)) {
        alnum = alnum || is_ascii_alnum(text[i]);
        last = next;
        ++i;
        continue;
      }
      // A letter, '.' or '\'' and a letter; a digit, '.', '\'', ',' or ';' and a digit.
      if (i + 1 < text.size() && (last == AsciiClass::Letter || last == AsciiClass::Numeric)) {
        const AsciiClass after = ascii_class(text[i + 1]);
        const bool mid_ok = next == AsciiClass::MidNumLet ||
                            (next == AsciiClass::MidNum && last == AsciiClass::Numeric);
        if (mid_ok && after == last) {
          alnum = alnum || is_ascii_alnum(text[i + 1]);
          i += 2;
          continue;
        }
      }
      break;
    }
    if (alnum || !words_only) {
      if (auto ok = each(start, i - start); !ok) return ok;
    }
  }
  return {};
}

// ICU's word rules with the dictionary set emptied, compiled once; every thread works
// on its own clone.
class WordBreakRules {
 public:
  static std::unique_ptr<icu::BreakIterator> iterator() {
    static WordBreakRules rules;
    std::lock_guard lock(rules.mutex_);
    return std::unique_ptr<icu::BreakIterator>(rules.prototype_->clone());
  }

 private:
  WordBreakRules() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> standard(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    auto* based = dynamic_cast<icu::RuleBasedBreakIterator*>(standard.get());
    if (U_SUCCESS(status) && based != nullptr) {
      icu::UnicodeString text = based->getRules();
      text.findAndReplace("$dictionary=[$ComplexContext$dictionaryCJK];", "$dictionary=[\\uFDD0];");
      UParseError error;
      UErrorCode compiled = U_ZERO_ERROR;
      auto own = std::make_unique<icu::RuleBasedBreakIterator>(text, error, compiled);
      if (U_SUCCESS(compiled)) {
        prototype_ = std::move(own);
        return;
      }
    }
    // Rules of another shape: ICU's standard iterator is still UAX #29.
    prototype_ = std::move(standard);
  }

  std::mutex mutex_;
  std::unique_ptr<icu::BreakIterator> prototype_;
};

const icu::UnicodeString& no_text() {
  static const icu::UnicodeString empty;
  return empty;
}

bool holds_alphanumeric(const icu::UnicodeString& s, std::int32_t from, std::int32_t to) {
  for (std::int32_t i = from; i < to;) {
    const UChar32 c = s.char32At(i);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
        u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
      return true;
    }
    i += U16_LENGTH(c);
  }
  return false;
}

}  // namespace

std::string normalize_and_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::UnicodeString normal = U_SUCCESS(status) ? nfkc->normalize(source, status) : source;
  if (U_FAILURE(status)) normal = source;
  normal.toLower(icu::Locale::getRoot());
  std::string out;
  normal.toUTF8String(out);
  return out;
}

std::string lower_case(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

SqlResult<void> for_each_word_segment(
    std::string_view text, bool words_only,
    const std::function<SqlResult<void>(std::size_t offset, std::size_t length)>& each) {
  if (is_ascii(text)) return ascii_segments(text, words_only, each);
  thread_local std::unique_ptr<icu::BreakIterator> iterator = WordBreakRules::iterator();
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  iterator->setText(s);
  // UTF-16 boundaries become byte offsets by walking the text once alongside.
  std::size_t byte_at = 0;
  std::int32_t unit_at = 0;
  auto advance_to = [&](std::int32_t unit) {
    while (unit_at < unit) {
      const UChar32 c = s.char32At(unit_at);
      unit_at += U16_LENGTH(c);
      byte_at += U8_LENGTH(c);
    }
  };
  std::int32_t start = iterator->first();
  for (std::int32_t end = iterator->next(); end != icu::BreakIterator::DONE;
       start = end, end = iterator->next()) {
    if (words_only && !holds_alphanumeric(s, start, end)) continue;
    advance_to(start);
    const std::size_t from = byte_at;
    advance_to(end);
    if (auto ok = each(from, byte_at - from); !ok) {
      iterator->setText(no_text());
      return ok;
    }
  }
  // The iterator keeps no reference to this call's text.
  iterator->setText(no_text());
  return {};
}

}  // namespace keldorn::sql
